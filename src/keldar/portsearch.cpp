// Port search: the "Search for Port..." dialog. It sends the FSP goodbye to
// each port of a range of the host in its HOST_CHOICE's szHost, one after the
// other, and takes the first port that answers into nHostPort. The search
// runs inside the Search command; the network waits dispatch the user's
// input, so Cancel is handled nested in a probe and only asks the loop to
// stop before the next port.
#include "fsp.h"
#include "keldar.h"
#include "portsearch_ids.h"

namespace {

constexpr UINT kDefaultFrom = 21;
constexpr UINT kDefaultTo = 9999;

// The host dialog's answer, from WM_INITDIALOG's lParam (the search is modal).
HOST_CHOICE* lpChoice = nullptr;
// 1 from the start of a search until it ends or the user cancels it.
int16_t bSearching = 0;
// True while the search loop runs, also after a cancel, until the probe in
// progress is over. A Search command arriving then (Close from the window
// menu sends one) is ignored: searches never nest.
bool bInSearch = false;

void EnableRangeControls(HWND hDlg, BOOL bEnable) {
    EnableWindow(GetDlgItem(hDlg, IDC_SEARCH), bEnable);
    EnableWindow(GetDlgItem(hDlg, IDC_FROM), bEnable);
    EnableWindow(GetDlgItem(hDlg, IDC_TO), bEnable);
}

void Complain(HWND hDlg, const char* szText) { MessageBox(hDlg, szText, szAppName, MB_OK | MB_ICONEXCLAMATION); }

BOOL OnSearch(HWND hDlg) {
    if (bInSearch) return TRUE;

    BOOL bOk = FALSE;
    const auto wStart = static_cast<uint16_t>(GetDlgItemInt(hDlg, IDC_FROM, &bOk, FALSE));
    if (!bOk) {
        Complain(hDlg, "Please enter a valid port number in the 'From' box");
        return TRUE;
    }
    const auto wEnd = static_cast<uint16_t>(GetDlgItemInt(hDlg, IDC_TO, &bOk, FALSE));
    if (!bOk) {
        Complain(hDlg, "Please enter a valid port number in the 'To' box");
        return TRUE;
    }
    if (wStart >= wEnd) {
        Complain(hDlg, "The 'From' port must be less than the 'To' port");
        return TRUE;
    }

    bSearching = 1;
    bInSearch = true;
    EnableRangeControls(hDlg, FALSE);

    SOCKET sSearch = INVALID_SOCKET;
    sockaddr_in saSearch = INET_ZERO;
    bool bEnded = false;
    // wEnd is at most 65535, so i never wraps.
    for (uint16_t i = wStart; i < wEnd; ++i) {
        if (!bSearching) {
            EndDialog(hDlg, 0);
            bEnded = true;
            break;
        }
        SetDlgItemInt(hDlg, IDC_PROBED, i, FALSE);

        sSearch = FSP_Connect(MY_PORT, lpChoice->szHost, i, &saSearch);
        if (sSearch == INVALID_SOCKET) {
            MessageBox(hDlg, "Unable to connect!", szAppName, MB_OK);
            EndDialog(hDlg, 0);
            bEnded = true;
            break;
        }
        if (FSP_StopInteract(sSearch, &saSearch) == 1) {
            lpChoice->nHostPort = i;
            EndDialog(hDlg, 1);
            bEnded = true;
            break;
        }
        FSP_Disconnect(sSearch);
        sSearch = INVALID_SOCKET;
    }
    // A cancel made during the last probe of the range has no next port to be
    // noticed at; it still ends the dialog, as the user asked.
    if (!bEnded && !bSearching) EndDialog(hDlg, 0);

    if (sSearch != INVALID_SOCKET) FSP_Disconnect(sSearch);
    bSearching = 0;
    bInSearch = false;
    EnableRangeControls(hDlg, TRUE);
    EnableWindow(GetDlgItem(hDlg, IDC_CANCEL), TRUE);
    return TRUE;
}

BOOL OnCancel(HWND hDlg) {
    if (bSearching || bInSearch) {
        // The loop notices this before its next port; the probe in progress
        // runs to its end first.
        bSearching = 0;
        EnableWindow(GetDlgItem(hDlg, IDC_CANCEL), FALSE);
    } else {
        EndDialog(hDlg, 0);
    }
    return TRUE;
}

}  // namespace

BOOL SearchPortsProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            lpChoice = reinterpret_cast<HOST_CHOICE*>(lParam);
            SetDlgItemInt(hDlg, IDC_FROM, kDefaultFrom, FALSE);
            SetDlgItemInt(hDlg, IDC_TO, kDefaultTo, FALSE);
            SetFocus(GetDlgItem(hDlg, IDC_FROM));
            bSearching = 0;
            return FALSE;

        case WM_COMMAND:
            switch (GET_WM_COMMAND_ID(wParam, lParam)) {
                case IDC_SEARCH: return OnSearch(hDlg);
                case IDC_CANCEL: return OnCancel(hDlg);
                default: return FALSE;
            }

        case WM_CLOSE: SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDC_SEARCH, 0), 0); return TRUE;

        default: return FALSE;
    }
}
