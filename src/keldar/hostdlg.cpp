// Temporary stand-in for the host dialog, so that the browser can be built
// and tested before the real one lands; the real file replaces it.
#include "browser.h"

char szHost[60];
char szHostName[60];
uint16_t nHostPort;

BOOL SelectHostDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) return SendMessage(hWnd, WM_COMMAND, IDOK, 0), TRUE;
    if (message != WM_COMMAND) return FALSE;
    switch (GET_WM_COMMAND_ID(wParam, lParam)) {
        case IDOK: {
            GetDlgItemText(hWnd, 1005, szHost, sizeof szHost);
            BOOL ok = FALSE;
            const UINT port = GetDlgItemInt(hWnd, 1006, &ok, FALSE);
            if (!ok) return TRUE;
            nHostPort = static_cast<uint16_t>(port);
            EndDialog(hWnd, 1);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(hWnd, 0);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL SearchPortsProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && GET_WM_COMMAND_ID(wParam, lParam) == IDCANCEL) {
        EndDialog(hWnd, 0);
        return TRUE;
    }
    return FALSE;
}
