// Filling the tree from the server: one directory at a time, or every
// directory below a list, depth first.
#include <cstring>

#include "browser.h"
#include "fsp.h"
#include "printdebug.h"

// Its debug lines begin "FSP_BuildDirList:" although no function has that
// name: the lines are the program's fixed debug output, so the prefix stays.
int16_t BuildDirList(BROWSER_STATE& browser, HWND hWnd, SOCKET sMe, sockaddr_in* lpsaTo, DIR_ENTRY* depEntry,
                     uint16_t* lpwDropped) {
    if (lpwDropped) *lpwDropped = GD_COMPLETE;
    if (depEntry) {
        if (!DL_IsDir(depEntry)) {
            _PRINTDEBUG("FSP_BuildDirList: Entity isn't a directory!\n");
            return 0;
        }
        DL_DestroySubDirList(depEntry);
    }
    DL_PathFromDirEntry(depEntry, browser.szFullDir);
    // The cursor shown before the wait cursor, put back once the fetch is over.
    const HCURSOR hOldCursor = SetCursor(LoadCursor(nullptr, IDC_WAIT));
    _PRINTDEBUG("FSP_BuildDirList: Getting '%s'\n", browser.szFullDir);

    GD_NOTIFY_PROC gdnProc = MakeProcInstance(DirNotifyOf(browser), GetWindowInstance(hWnd));
    browser.bCancel = 0;
    // Without a connection, or once the browser is closing, nothing is asked:
    // a request that cannot be sent must not turn into a time-out prompt.
    DIR_LIST_PTR dlpList = nullptr;
    if (sMe != INVALID_SOCKET && !IsClosing(browser))
        dlpList = FSP_GetDir(sMe, lpsaTo, browser.szFullDir, gdnProc, lpwDropped);
    if (!dlpList) {
        SetCursor(hOldCursor);
        _PRINTDEBUG("FSP_BuildDirList: Unable to get dir list from host!\n");
        FreeProcInstance(gdnProc);
        return 0;
    }
    FreeProcInstance(gdnProc);
    SetCursor(hOldCursor);

    if (depEntry) {
        DL_SetSubDirList(depEntry, dlpList);
        return 1;
    }
    if (!browser.dlpRoot) {
        browser.dlpRoot = dlpList;
        return 1;
    }
    _PRINTDEBUG("FSP_BuildDirList: This dir has no home!\n");
    DL_Done(dlpList);
    return 0;
}

bool PathLoopsBack(DIR_ENTRY* depEntry, DIR_LIST_PTR* lpdlpSame) {
    if (lpdlpSame) *lpdlpSame = nullptr;
    if (!DL_IsValidPtr(depEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY))) return false;
    char szPath[DL_PATH_MAX], szAbove[DL_PATH_MAX];
    DL_PathFromDirEntry(depEntry, szPath);
    // Up the tree: the entry of each list above, null for the root list.
    DIR_ENTRY* depAbove = DL_GetEntryParent(depEntry);
    DL_PathFromDirEntry(depAbove, szAbove);
    if (std::strlen(szPath) > std::strlen(szAbove)) return false;
    if (!lpdlpSame) return true;
    DIR_LIST_PTR dlpList = depEntry->dlpOwner;
    // Paths shorten on the way up, each level by one name at least.
    for (std::size_t nLevels = 0; dlpList && nLevels < DL_PATH_MAX; ++nLevels) {
        if (std::strcmp(szPath, szAbove) == 0) {
            *lpdlpSame = dlpList;
            break;
        }
        if (!depAbove) break;
        dlpList = depAbove->dlpOwner;
        depAbove = DL_GetEntryParent(depAbove);
        DL_PathFromDirEntry(depAbove, szAbove);
    }
    return true;
}

namespace {

bool TreeFull() { return DL_GetTreeEntries() >= DL_MAX_TREE_ENTRIES; }

// One of our messages: szBefore, the path shortened so that the text fits,
// and szAfter.
void ShowWithPath(HWND hWnd, const char* szBefore, const char* szPath, const char* szAfter) {
    char szText[TEXT_MAX];
    FormatWithPath(szText, sizeof szText, szBefore, szPath, szAfter);
    MessageBox(hWnd, szText, szAppName, MB_OK | MB_ICONEXCLAMATION);
}

// Walks depth first below dlpList. True once the tree is full: szStopDir
// (DL_PATH_MAX bytes) then holds the directory whose listing filled it.
bool WalkSubDirs(BROWSER_STATE& browser, HWND hWnd, DIR_LIST_PTR dlpList, char* szStopDir) {
    if (!dlpList) return false;
    const int32_t nCount = DL_GetNumEntries(dlpList);
    for (int32_t i = 0; i < nCount; ++i) {
        if (browser.bCancel || IsClosing(browser)) return false;
        DIR_ENTRY* dep = DL_GetEntry(dlpList, static_cast<uint16_t>(i));
        if (!DL_IsDir(dep) || lstrcmpi(dep->szName, "..") == 0 || lstrcmpi(dep->szName, ".") == 0) continue;
        // Every level the walk goes down lengthens the path, which must fit
        // a request: that bounds the walk's depth whatever names come.
        if (PathLoopsBack(dep, nullptr)) {
            _PRINTDEBUG("GetAllSubDirs: '%s' names a directory above it, not descending!\n", dep->szName);
            continue;
        }

        // A directory that contains itself (through a link) would be walked
        // for ever; the walk stops where the path no longer fits a request.
        // A path cut short by its buffer is far too long for one as well.
        // One buffer for every level of the walk, which may go hundreds of
        // levels down: each level is done with it before it descends.
        static_assert(FSP_MAX_BLOCK < DL_PATH_MAX);
        static char szPath[DL_PATH_MAX];
        DL_PathFromDirEntry(dep, szPath);
        if (!FSP_PathDataLen(szPath, nullptr)) {
            _PRINTDEBUG("GetAllSubDirs: Path of '%s' is too long for a request, not descending!\n", dep->szName);
            continue;
        }

        // The listing that fills the tree may be cut short: the walk ends
        // there, and what was fetched stays.
        const bool bFullBefore = TreeFull();
        if (!bFullBefore) SendMessage(hWnd, UM_OPENDIR, OPENDIR_REBUILD, reinterpret_cast<LPARAM>(dep));
        if (bFullBefore || TreeFull()) {
            BoundedCopy(szStopDir, DL_PATH_MAX, szPath);
            return true;
        }
        if (WalkSubDirs(browser, hWnd, DL_GetSubDirList(dep), szStopDir)) return true;
    }
    return false;
}

}  // namespace

void ReportDroppedEntries(const BROWSER_STATE& browser, HWND hWnd, DIR_ENTRY* depEntry, uint16_t wWhy, int16_t bWalk) {
    if (wWhy == GD_COMPLETE || IsClosing(browser)) return;
    if (wWhy == GD_TREE_FULL && bWalk) return;  // the walk stops and says so itself
    char szPath[DL_PATH_MAX];
    DL_PathFromDirEntry(depEntry, szPath);
    char szAfter[160];
    const unsigned dwCount = DL_GetNumEntries(depEntry ? DL_GetSubDirList(depEntry) : browser.dlpRoot);
    if (wWhy == GD_LIST_FULL) {
        BoundedFormat(szAfter, sizeof szAfter, "' has more entries than Keldar can hold: only the first %u are listed.",
                      dwCount);
        ShowWithPath(hWnd, "Directory '", szPath, szAfter);
    } else {
        char szBefore[80];
        BoundedFormat(szBefore, sizeof szBefore, "Keldar holds at most %lu entries in all: directory '",
                      static_cast<unsigned long>(DL_MAX_TREE_ENTRIES));
        BoundedFormat(szAfter, sizeof szAfter, "' lists only its first %u.", dwCount);
        ShowWithPath(hWnd, szBefore, szPath, szAfter);
    }
}

void GetAllSubDirs(BROWSER_STATE& browser, HWND hWnd, DIR_LIST_PTR dlpList) {
    char szStopDir[DL_PATH_MAX];
    if (!WalkSubDirs(browser, hWnd, dlpList, szStopDir) || IsClosing(browser)) return;
    char szAfter[160];
    BoundedFormat(szAfter, sizeof szAfter, "': Keldar holds at most %lu entries in all. What was fetched stays listed.",
                  static_cast<unsigned long>(DL_MAX_TREE_ENTRIES));
    ShowWithPath(hWnd, "Get All Sub Dirs stopped at '", szStopDir, szAfter);
}