// The browser's commands that move data: Fetch File(s) and its download
// loop, Cancel Transfer, Get All Sub Dirs, and the About box.
#include <cstring>

#include "browser.h"
#include "fsp.h"
#include "netlib.h"
#include "printdebug.h"

uint16_t nFileList[128];
int16_t nNumFiles;
uint16_t wFileNum;
uint16_t wMaxFiles;
HWND hWndDownload;

namespace {

constexpr int kMaxFiles = 128;
constexpr std::size_t kFileBuf = 2048;

// The list item's text (the remote name), then the local name.
char szFileName[kFileBuf];
// The derived name, kept while the save-as prompt may replace it.
char szDerived[kFileBuf];

constexpr char szFailFormat[] = "Unable to download '%s'%s";
constexpr char szLastEnd[] = ".";
constexpr char szMoreEnd[] = ", continue?";

// The failure text for szName in `out`. A name too long for the buffer (a
// deep path picked in the save-as dialog) is shortened in its middle, so the
// file's own name and the question at the end stay readable.
void FormatFailure(const char* szName, bool bLast) {
    const char* szEnd = bLast ? szLastEnd : szMoreEnd;
    const std::size_t room = sizeof out - 1 - (std::strlen(szFailFormat) - 4) - std::strlen(szEnd);
    char szShort[sizeof out];
    BoundedFormat(out, sizeof out, szFailFormat, ShortenMiddle(szName, room, szShort, sizeof szShort), szEnd);
}

bool Checked(HWND hWnd, int id) { return SendDlgItemMessage(hWnd, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Collects the indexes to fetch into nFileList; returns their number (0 for none).
int16_t CollectFiles(HWND hWnd, WPARAM wParam) {
    if (wParam) {
        int indexes[kMaxFiles];
        const LRESULT n = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSELITEMS, kMaxFiles,
                                             reinterpret_cast<LPARAM>(indexes));
        if (n <= 0) return 0;
        const int count = n > kMaxFiles ? kMaxFiles : static_cast<int>(n);
        for (int i = 0; i < count; ++i) nFileList[i] = static_cast<uint16_t>(indexes[i]);
        return static_cast<int16_t>(count);
    }
    const LRESULT cur = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    if (cur < 0) return 0;
    nFileList[0] = static_cast<uint16_t>(cur);
    return 1;
}

// The Files list item's text into szFileName; false when it is missing or
// would not fit.
bool GetItemText(HWND hWnd, uint16_t index) {
    const LRESULT len = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (len < 0 || static_cast<std::size_t>(len) >= kFileBuf) return false;
    return SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETTEXT, static_cast<WPARAM>(index),
                              reinterpret_cast<LPARAM>(szFileName)) >= 0;
}

void Deselect(HWND hWnd, uint16_t index) {
    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, index);
}

}  // namespace

BOOL OnFetchCommand(HWND hWnd) {
    if (nLastList == IDC_FILELIST) {
        PostMessage(hWnd, UM_FETCHFILES, 1, 0);
    } else if (nLastList == IDC_DIRLIST) {
        // Enter in the Directories list opens the directory, as a double-click does.
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK),
                    reinterpret_cast<LPARAM>(GetDlgItem(hWnd, IDC_DIRLIST)));
    }
    return TRUE;
}

BOOL OnFetchFiles(HWND hWnd, WPARAM wParam) {
    nNumFiles = CollectFiles(hWnd, wParam);
    if (nNumFiles <= 0) {
        MessageBox(hWnd, "No file is selected", szAppName, MB_OK);
        return TRUE;
    }

    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    SetWindowText(hWnd, "Fetching file...");

    auto lpProc = MakeProcInstance(MyGetFileNotify, hInst);
    hWndDownload = hWnd;
    wMaxFiles = static_cast<uint16_t>(nNumFiles);

    for (int16_t i = 0; i < nNumFiles; ++i) {
        if (bClosing) break;
        wFileNum = static_cast<uint16_t>(i + 1);
        const bool bLast = i + 1 == nNumFiles;

        DIR_ENTRY* depEntry = GetItemText(hWnd, nFileList[i]) ? DL_GetEntryPtr(dlpCurrent, szFileName) : nullptr;
        if (!depEntry) {
            _PRINTDEBUG("INTERACT_DLG: Unable to get file selected!\n");
            break;
        }
        const int16_t bAppend = Checked(hWnd, IDC_APPEND) ? 1 : 0;
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(depEntry));

        // A cancel now belongs to this file. One that cuts the comparison of
        // an existing local copy short skips the file: the comparison has no
        // answer, and a fresh copy under another name is not what was asked.
        bCancel = 0;
        bool bDone = false;
        // No usable local name: the failure box names the remote file.
        if (!FSP_GenerateFileName(depEntry->szName, szFileName)) {
            lstrcpy(szFileName, depEntry->szName);
        } else {
            lstrcpy(szDerived, szFileName);
            const int16_t wGo =
                PromptLocalFile(hWnd, szFileName, depEntry, Checked(hWnd, IDC_PROMPT) ? 1 : 0, bAppend);
            const int16_t bCreate = !bAppend || wGo == PROMPT_FETCH_ANEW ? 1 : 0;
            if (bCancel) {
                lstrcpy(szFileName, szDerived);  // the name the user knows; nothing went elsewhere
            } else if (wGo && !bClosing) {
                bDone = FSP_GetFile(sHost, &saHost, szFileName, bCreate, depEntry, lpProc) != 0;
            }
        }
        if (bDone) {
            Deselect(hWnd, nFileList[i]);
            continue;
        }
        // The window is closing: the user has left, ask nothing.
        if (bClosing) break;

        FormatFailure(szFileName, bLast);
        if (MessageBox(hWnd, out, szAppName, MB_ICONEXCLAMATION | MB_OKCANCEL) != IDOK) {
            for (int16_t j = i; j < nNumFiles; ++j) Deselect(hWnd, nFileList[j]);
            break;
        }
    }

    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    SetWindowText(hWnd, szTitle);
    FreeProcInstance(lpProc);
    return TRUE;
}

BOOL OnCancelTransfer(HWND hWnd) {
    SetWindowText(hWnd, "Cancelling Transfer...");
    bCancel = 1;
    // A silent server must not hold the transfer: end the wait now; the
    // retrieval then fails through its callback as for any cancel.
    NET_CancelBlockingCall();
    return TRUE;
}

BOOL OnGetAllSubDirsCommand(HWND hWnd) {
    bCancel = 0;
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    GetAllSubDirs(hWnd, dlpCurrent);
    if (!bClosing) SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    return TRUE;
}

BOOL OnAboutCommand(HWND hWnd) {
    DialogBox(hInst, IDD_ABOUT, hWnd, AboutDlgProc);
    return TRUE;
}
