// The browser's dialog procedure, for now only what start-up needs: it
// shows, ticks "Append To Existing Files", opens the About box and closes.
#include "fsp.h"
#include "keldar.h"

BOOL InteractDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            CheckDlgButton(hWnd, 1020, BST_CHECKED);
            return FALSE;
        case WM_COMMAND:
            switch (GET_WM_COMMAND_ID(wParam, 0)) {
                case 1:
                    if (sHost != INVALID_SOCKET) {
                        FSP_Disconnect(sHost);
                        sHost = INVALID_SOCKET;
                    }
                    EndDialog(hWnd, 1);
                    PostQuitMessage(0);
                    return TRUE;
                case 1019:
                    DialogBox(hInst, IDD_ABOUT, hWnd, AboutDlgProc);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_CLOSE:
            SendMessage(hWnd, WM_COMMAND, 1, 0);
            return TRUE;
        default:
            return FALSE;
    }
}
