// Temporary stand-in for the download commands, so that the browser can be
// built and tested before the real ones land; the real file replaces it.
#include "browser.h"
#include "fsp.h"
#include "printdebug.h"

int16_t nFileList[128];
int16_t nNumFiles;
uint16_t wFileNum;
uint16_t wMaxFiles;
HWND hWndDownload;

BOOL OnFetchCommand(HWND hWnd) {
    if (nLastList == IDC_FILELIST)
        PostMessage(hWnd, UM_FETCHFILES, 1, 0);
    else if (nLastList == IDC_DIRLIST)
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK), 0);
    return TRUE;
}

BOOL OnFetchFiles(HWND hWnd, WPARAM) {
    const LRESULT cur = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    static char szName[2048];
    if (cur < 0 || SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETTEXTLEN, static_cast<WPARAM>(cur), 0) >= 2048) {
        MessageBox(hWnd, "No file is selected", szAppName, MB_OK);
        return TRUE;
    }
    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(szName));
    DIR_ENTRY* dep = DL_GetEntryPtr(dlpCurrent, szName);
    if (!dep) return TRUE;
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    hWndDownload = hWnd;
    wFileNum = wMaxFiles = 1;
    nNumFiles = 1;
    if (FSP_GenerateFileName(dep->szName, szName) &&
        !FSP_GetFile(sHost, &saHost, szName, 1, dep, MakeProcInstance(GF_NOTIFY_PROC(MyGetFileNotify), hInst)) &&
        !bClosing) {
        BoundedFormat(out, sizeof out, "Unable to download '%s'.", szName);
        MessageBox(hWnd, out, szAppName, MB_OKCANCEL | MB_ICONEXCLAMATION);
    }
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    SetWindowText(hWnd, szTitle);
    return TRUE;
}

BOOL OnCancelTransfer(HWND hWnd) {
    SetWindowText(hWnd, "Cancelling Transfer...");
    bCancel = 1;
    NET_CancelBlockingCall();
    return TRUE;
}

BOOL OnGetAllSubDirsCommand(HWND hWnd) {
    bCancel = 0;
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    GetAllSubDirs(hWnd, dlpCurrent);
    SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    return TRUE;
}

BOOL OnAboutCommand(HWND hWnd) {
    DialogBox(hInst, IDD_ABOUT, hWnd, AboutDlgProc);
    return TRUE;
}

int16_t PromptLocalFile(HWND, char*, DIR_ENTRY*, int16_t, int16_t) { return 1; }
