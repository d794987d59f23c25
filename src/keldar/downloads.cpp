// The browser's commands that move data: Fetch File(s) and its download
// loop, Cancel Transfer, Get All Sub Dirs, and the About box.
#include <algorithm>
#include <cstring>
#include <vector>

#include "browser.h"
#include "downloadfolder.h"
#include "fsp.h"
#include "netlib.h"
#include "printdebug.h"

namespace {

constexpr char kFailFormat[] = "Unable to download '%s'%s";
constexpr char kLastEnd[] = ".";
constexpr char kMoreEnd[] = ", continue?";
constexpr char kGoneLastEnd[] = ": the download folder is gone.";
constexpr char kGoneMoreEnd[] = ": the download folder is gone, continue?";

// The failure text for szName, saying so when the download folder has gone.
// A name too long for the buffer (a deep path picked in the save-as dialog)
// is shortened in its middle, so the file's own name and the question at the
// end stay readable.
void FormatFailure(char (&szText)[TEXT_MAX], const char* szName, bool bLast, bool bGone) {
    const char* szEnd = bGone ? (bLast ? kGoneLastEnd : kGoneMoreEnd) : bLast ? kLastEnd : kMoreEnd;
    const std::size_t nRoom = sizeof szText - 1 - (std::strlen(kFailFormat) - 4) - std::strlen(szEnd);
    char szShort[TEXT_MAX], szShown[kShownMax];
    ShownText(szName, szShown, sizeof szShown);
    BoundedFormat(szText, sizeof szText, kFailFormat, ShortenMiddle(szShown, nRoom, szShort, sizeof szShort), szEnd);
}

bool Checked(HWND hWnd, int nId) { return SendDlgItemMessage(hWnd, nId, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// The indexes in the Files list to fetch: every selected one in list order,
// or the caret's; none when there is nothing to fetch. Each fits 16 bits: a
// list holds at most 65,535 items.
std::vector<uint16_t> CollectFiles(HWND hWnd, WPARAM wParam) {
    std::vector<uint16_t> nFileList;
    if (wParam) {
        const LRESULT nCount = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSELCOUNT, 0, 0);
        if (nCount <= 0) return nFileList;
        std::vector<int> nIndexes(static_cast<std::size_t>(nCount));
        const LRESULT nSelected = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSELITEMS, nIndexes.size(),
                                                     reinterpret_cast<LPARAM>(nIndexes.data()));
        if (nSelected <= 0) return nFileList;
        nIndexes.resize(std::min(nIndexes.size(), static_cast<std::size_t>(nSelected)));
        nFileList.assign(nIndexes.begin(), nIndexes.end());
        return nFileList;
    }
    const LRESULT nCur = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    if (nCur >= 0) nFileList.assign(1, static_cast<uint16_t>(nCur));
    return nFileList;
}

void Deselect(HWND hWnd, uint16_t wIndex) { SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, wIndex); }

}  // namespace

BOOL OnFetchCommand(BROWSER_STATE& browser, HWND hWnd) {
    if (browser.nLastList == IDC_FILELIST) {
        PostMessage(hWnd, UM_FETCHFILES, 1, 0);
    } else if (browser.nLastList == IDC_DIRLIST) {
        // Enter in the Directories list opens the directory, as a double-click does.
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK),
                    reinterpret_cast<LPARAM>(GetDlgItem(hWnd, IDC_DIRLIST)));
    }
    return TRUE;
}

BOOL OnFetchFiles(BROWSER_STATE& browser, HWND hWnd, WPARAM wParam) {
    // The command's own copy: handlers that run nested inside its waits
    // cannot change it.
    const std::vector<uint16_t> nFileList = CollectFiles(hWnd, wParam);
    const std::size_t nNumFiles = nFileList.size();
    if (nNumFiles == 0) {
        MessageBox(hWnd, "No file is selected", szAppName, MB_OK);
        return TRUE;
    }

    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    SetWindowText(hWnd, "Fetching file...");
    TransferCommandStart(browser.transfer, hWnd);

    const uint64_t qwStartMs = NET_NowMs();
    int nFetched = 0;
    auto lpProc = MakeProcInstance(FileNotifyOf(browser), GetWindowInstance(hWnd));
    browser.hWndDownload = hWnd;
    browser.wMaxFiles = static_cast<uint16_t>(nNumFiles);

    for (std::size_t i = 0; i < nNumFiles; ++i) {
        if (IsClosing(browser)) break;
        browser.wFileNum = static_cast<uint16_t>(i + 1);
        const bool bLast = i + 1 == nNumFiles;
        // The list item's text: the remote name.
        char szItem[DL_PATH_MAX];
        DOWNLOAD_FILE file;
        file.depEntry = GetItemText(hWnd, IDC_FILELIST, nFileList[i], szItem, sizeof szItem)
                            ? DL_GetEntryPtr(browser.dlpCurrent, szItem)
                            : nullptr;
        DIR_ENTRY* depEntry = file.depEntry;
        if (!depEntry) {
            _PRINTDEBUG("INTERACT_DLG: Unable to get file selected!\n");
            break;
        }
        const int16_t bAppend = Checked(hWnd, IDC_APPEND) ? 1 : 0;
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(depEntry));

        // A cancel now belongs to this file. One that cuts the comparison of
        // an existing local copy short skips the file: the comparison has no
        // answer, and a fresh copy under another name is not what was asked.
        browser.bCancel = 0;
        bool bDone = false;
        bool bGone = false;
        // The name a failure names: the remote one while there is no usable
        // local name, the derived one until the prompt has chosen.
        const char* szFailName = depEntry->szName;
        const int16_t bLongNames = Checked(hWnd, IDC_LONGNAMES) ? 1 : 0;
        if (!(bLongNames ? FSP_GenerateLongFileName(depEntry->szName, file.szDerived)
                         : FSP_GenerateFileName(depEntry->szName, file.szDerived))) {
            // No usable local name: the failure box names the remote file.
        } else if (!ReenterDownloadFolder(browser.szDownloadFolder)) {
            szFailName = file.szDerived;
            bGone = true;  // nothing is asked or fetched: there is nowhere to put it
        } else {
            const int16_t nGo =
                PromptLocalFile(browser, hWnd, file, Checked(hWnd, IDC_PROMPT) ? 1 : 0, bAppend, bLongNames);
            if (browser.bCancel) {
                szFailName = file.szDerived;  // the name the user knows; nothing went elsewhere
            } else {
                szFailName = file.szLocal;
                if (nGo && !IsClosing(browser)) {
                    // What is there already is not counted as fetched.
                    TransferFileFrom(browser.transfer, file.checked && file.checked->bExists
                                                           ? static_cast<uint32_t>(file.checked->nSize)
                                                           : 0);
                    // A file continued is the one the comparison found fit, or none.
                    const FSP_LOCAL_FILE local{file.szLocal, file.create, file.checked};
                    bDone = FSP_GetFile(browser.sHost, &browser.saHost, local, depEntry, lpProc) != 0;
                    TransferFileEnd(browser.transfer);
                }
            }
        }
        if (bDone) {
            ++nFetched;
            Deselect(hWnd, nFileList[i]);
            continue;
        }
        // The window is closing: the user has left, ask nothing.
        if (IsClosing(browser)) break;

        // A folder removed meanwhile explains the failure better than any step of it.
        if (bGone || DownloadFolderGone(browser.szDownloadFolder)) {
            bGone = true;
            _PRINTDEBUG("INTERACT_DLG: Unable to download '%s', the download folder '%s' is gone!\n", szFailName,
                        browser.szDownloadFolder.c_str());
        }
        char szText[TEXT_MAX];
        FormatFailure(szText, szFailName, bLast, bGone);
        if (MessageBox(hWnd, szText, szAppName, MB_ICONEXCLAMATION | MB_OKCANCEL) != IDOK) {
            for (std::size_t j = i; j < nNumFiles; ++j) Deselect(hWnd, nFileList[j]);
            break;
        }
    }

    // Before the controls come back: giving one the focus may activate the browser.
    NotifyFetchDone(browser, hWnd, qwStartMs, nFetched, static_cast<int>(nNumFiles) - nFetched);
    TransferCommandEnd(browser.transfer, hWnd);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    SetWindowText(hWnd, szTitle);
    FreeProcInstance(lpProc);
    return TRUE;
}

BOOL OnCancelTransfer(BROWSER_STATE& browser, HWND hWnd) {
    SetWindowText(hWnd, "Cancelling Transfer...");
    browser.bCancel = 1;
    // A silent server must not hold the transfer: end the wait now; the
    // retrieval then fails through its callback as for any cancel.
    NET_CancelBlockingCall();
    return TRUE;
}

BOOL OnGetAllSubDirsCommand(BROWSER_STATE& browser, HWND hWnd) {
    browser.bCancel = 0;
    const uint64_t qwStartMs = NET_NowMs();
    DIR_LIST_PTR dlpList = browser.dlpCurrent;
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    GetAllSubDirs(browser, hWnd, dlpList);
    // Before the lists are shown again: that gives one the focus, which may
    // activate the browser.
    if (dlpList && dlpList == browser.dlpCurrent) NotifyListingDone(browser, hWnd, qwStartMs, dlpList);
    if (!IsClosing(browser)) SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    return TRUE;
}

BOOL OnAboutCommand(HWND hWnd) {
    DialogBox(GetWindowInstance(hWnd), IDD_ABOUT, hWnd, AboutDlgProc);
    return TRUE;
}
