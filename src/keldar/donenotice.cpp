// A Fetch File(s) or Get All Sub Dirs that took long says on the desktop
// that it is done, when the user has gone to another window meanwhile.
#include "browser.h"
#include "netlib.h"

namespace {

// Shorter commands end while the user still waits for them.
constexpr uint64_t kLongMs = 10000;
// The icon the desktop entry names.
constexpr char kDesktopIcon[] = "keldar";

void NotifyIfAway(const BROWSER_STATE& browser, HWND hWnd, uint64_t qwStartMs, const char* szSummary,
                  const char* szBody) {
    if (IsClosing(browser) || NET_NowMs() - qwStartMs <= kLongMs || GetActiveWindow() == hWnd) return;
    DlgNotify(szAppName, kDesktopIcon, szSummary, szBody);
}

// Directories below dlpList (".." and "." aside) that have no listing.
long CountUnlisted(DIR_LIST_PTR dlpList) {
    long nCount = 0;
    const uint16_t wEntries = DL_GetNumEntries(dlpList);
    for (uint16_t i = 0; i < wEntries; ++i) {
        DIR_ENTRY* dep = DL_GetEntry(dlpList, i);
        if (!DL_IsDir(dep) || lstrcmpi(dep->szName, "..") == 0 || lstrcmpi(dep->szName, ".") == 0) continue;
        DIR_LIST_PTR dlpSub = DL_GetSubDirList(dep);
        nCount += dlpSub ? CountUnlisted(dlpSub) : 1;
    }
    return nCount;
}

}  // namespace

void NotifyFetchDone(const BROWSER_STATE& browser, HWND hWnd, uint64_t qwStartMs, int nFetched, int nFailed) {
    char szBody[TEXT_MAX];
    BoundedFormat(szBody, sizeof szBody, "%d %s fetched, %d failed.", nFetched, nFetched == 1 ? "file" : "files",
                  nFailed);
    NotifyIfAway(browser, hWnd, qwStartMs, "Fetch File(s) is done", szBody);
}

void NotifyListingDone(const BROWSER_STATE& browser, HWND hWnd, uint64_t qwStartMs, DIR_LIST_PTR dlpList) {
    if (browser.bCancel) return;             // the user stopped it and knows
    const char* szPath = browser.szCurrDir;  // the list walked is the one on show
    char szBody[TEXT_MAX];
    const long nUnlisted = CountUnlisted(dlpList);
    if (nUnlisted == 0) {
        FormatWithPath(szBody, sizeof szBody, "The listing below '", szPath, "' is complete.");
    } else {
        char szBefore[64];
        BoundedFormat(szBefore, sizeof szBefore, "%ld %s below '", nUnlisted,
                      nUnlisted == 1 ? "directory" : "directories");
        FormatWithPath(szBody, sizeof szBody, szBefore, szPath,
                       nUnlisted == 1 ? "' is not listed." : "' are not listed.");
    }
    NotifyIfAway(browser, hWnd, qwStartMs, "Get All Sub Dirs is done", szBody);
}
