// The browser's commands that move data: Fetch File(s) and its download
// loop, Cancel Transfer, Get All Sub Dirs, and the About box.
#include <cstring>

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

// Collects the indexes to fetch into nFileList; returns their number (0 for none).
int16_t CollectFiles(HWND hWnd, WPARAM wParam) {
    if (wParam) {
        int nIndexes[MAX_FETCH_FILES];
        const LRESULT nSelected =
            SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSELITEMS, MAX_FETCH_FILES, reinterpret_cast<LPARAM>(nIndexes));
        if (nSelected <= 0) return 0;
        const int nCount = nSelected > MAX_FETCH_FILES ? MAX_FETCH_FILES : static_cast<int>(nSelected);
        for (int i = 0; i < nCount; ++i) g_browser.nFileList[i] = static_cast<uint16_t>(nIndexes[i]);
        return static_cast<int16_t>(nCount);
    }
    const LRESULT nCur = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    if (nCur < 0) return 0;
    g_browser.nFileList[0] = static_cast<uint16_t>(nCur);
    return 1;
}

void Deselect(HWND hWnd, uint16_t wIndex) { SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, wIndex); }

}  // namespace

BOOL OnFetchCommand(HWND hWnd) {
    if (g_browser.nLastList == IDC_FILELIST) {
        PostMessage(hWnd, UM_FETCHFILES, 1, 0);
    } else if (g_browser.nLastList == IDC_DIRLIST) {
        // Enter in the Directories list opens the directory, as a double-click does.
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK),
                    reinterpret_cast<LPARAM>(GetDlgItem(hWnd, IDC_DIRLIST)));
    }
    return TRUE;
}

BOOL OnFetchFiles(HWND hWnd, WPARAM wParam) {
    g_browser.nNumFiles = CollectFiles(hWnd, wParam);
    if (g_browser.nNumFiles <= 0) {
        MessageBox(hWnd, "No file is selected", szAppName, MB_OK);
        return TRUE;
    }

    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    SetWindowText(hWnd, "Fetching file...");

    const uint64_t qwStartMs = NET_NowMs();
    int nFetched = 0;
    auto lpProc = MakeProcInstance(MyGetFileNotify, hInst);
    g_browser.hWndDownload = hWnd;
    g_browser.wMaxFiles = static_cast<uint16_t>(g_browser.nNumFiles);

    for (int16_t i = 0; i < g_browser.nNumFiles; ++i) {
        if (g_browser.bClosing) break;
        g_browser.wFileNum = static_cast<uint16_t>(i + 1);
        const bool bLast = i + 1 == g_browser.nNumFiles;
        // The list item's text (the remote name), then the local name; and the
        // derived name, kept while the save-as prompt may replace it.
        char szFileName[DL_PATH_MAX];
        char szDerived[DL_PATH_MAX];

        DIR_ENTRY* depEntry = GetItemText(hWnd, IDC_FILELIST, g_browser.nFileList[i], szFileName, sizeof szFileName)
                                  ? DL_GetEntryPtr(g_browser.dlpCurrent, szFileName)
                                  : nullptr;
        if (!depEntry) {
            _PRINTDEBUG("INTERACT_DLG: Unable to get file selected!\n");
            break;
        }
        const int16_t bAppend = Checked(hWnd, IDC_APPEND) ? 1 : 0;
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(depEntry));

        // A cancel now belongs to this file. One that cuts the comparison of
        // an existing local copy short skips the file: the comparison has no
        // answer, and a fresh copy under another name is not what was asked.
        g_browser.bCancel = 0;
        bool bDone = false;
        bool bGone = false;
        // No usable local name: the failure box names the remote file.
        if (!FSP_GenerateFileName(depEntry->szName, szFileName)) {
            lstrcpy(szFileName, depEntry->szName);
        } else if (!ReenterDownloadFolder()) {
            bGone = true;  // nothing is asked or fetched: there is nowhere to put it
        } else {
            lstrcpy(szDerived, szFileName);
            FSP_CHECKED_FILE checked;
            const int16_t nGo =
                PromptLocalFile(hWnd, szFileName, depEntry, Checked(hWnd, IDC_PROMPT) ? 1 : 0, bAppend, &checked);
            const int16_t bCreate = nGo == PROMPT_FETCH_NEW                ? GF_CREATE_NEW
                                    : !bAppend || nGo == PROMPT_FETCH_ANEW ? int16_t{1}
                                                                           : int16_t{0};
            if (g_browser.bCancel) {
                lstrcpy(szFileName, szDerived);  // the name the user knows; nothing went elsewhere
            } else if (nGo && !g_browser.bClosing) {
                // A file continued is the one the comparison found fit, or none.
                bDone = FSP_GetFile(g_browser.sHost, &g_browser.saHost, szFileName, bCreate, depEntry, lpProc,
                                    bCreate == 0 ? &checked : nullptr) != 0;
            }
        }
        if (bDone) {
            ++nFetched;
            Deselect(hWnd, g_browser.nFileList[i]);
            continue;
        }
        // The window is closing: the user has left, ask nothing.
        if (g_browser.bClosing) break;

        // A folder removed meanwhile explains the failure better than any step of it.
        if (bGone || DownloadFolderGone()) {
            bGone = true;
            _PRINTDEBUG("INTERACT_DLG: Unable to download '%s', the download folder '%s' is gone!\n", szFileName,
                        DownloadFolderPath());
        }
        char szText[TEXT_MAX];
        FormatFailure(szText, szFileName, bLast, bGone);
        if (MessageBox(hWnd, szText, szAppName, MB_ICONEXCLAMATION | MB_OKCANCEL) != IDOK) {
            for (int16_t j = i; j < g_browser.nNumFiles; ++j) Deselect(hWnd, g_browser.nFileList[j]);
            break;
        }
    }

    // Before the controls come back: giving one the focus may activate the browser.
    NotifyFetchDone(hWnd, qwStartMs, nFetched, g_browser.nNumFiles - nFetched);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    SetWindowText(hWnd, szTitle);
    FreeProcInstance(lpProc);
    return TRUE;
}

BOOL OnCancelTransfer(HWND hWnd) {
    SetWindowText(hWnd, "Cancelling Transfer...");
    g_browser.bCancel = 1;
    // A silent server must not hold the transfer: end the wait now; the
    // retrieval then fails through its callback as for any cancel.
    NET_CancelBlockingCall();
    return TRUE;
}

BOOL OnGetAllSubDirsCommand(HWND hWnd) {
    g_browser.bCancel = 0;
    const uint64_t qwStartMs = NET_NowMs();
    DIR_LIST_PTR dlpList = g_browser.dlpCurrent;
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    GetAllSubDirs(hWnd, dlpList);
    // Before the lists are shown again: that gives one the focus, which may
    // activate the browser.
    if (dlpList && dlpList == g_browser.dlpCurrent) NotifyListingDone(hWnd, qwStartMs, dlpList);
    if (!g_browser.bClosing) SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    return TRUE;
}

BOOL OnAboutCommand(HWND hWnd) {
    DialogBox(hInst, IDD_ABOUT, hWnd, AboutDlgProc);
    return TRUE;
}
