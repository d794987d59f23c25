// The About box (template 106).
#include "keldar.h"

BOOL AboutDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: return TRUE;  // the focus goes to the first control, OK
        case WM_COMMAND:
            if (GET_WM_COMMAND_ID(wParam, 0) == IDOK) {
                EndDialog(hWnd, 1);
                return TRUE;
            }
            return FALSE;  // Escape's IDCANCEL among them: the box stays
        case WM_CLOSE: SendMessage(hWnd, WM_COMMAND, IDOK, 0); return TRUE;
        default: return FALSE;
    }
}
