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

// Where the dialog is. Idle: no search runs, Cancel ends the dialog.
// Searching: the loop probes one port after the other, with Search and the
// range disabled. Cancelling: the user cancelled; the probe in progress runs
// to its end, then the dialog ends. A Search command arriving while a search
// runs (Close from the window menu sends one) is ignored: searches never nest.
enum class SearchPhase { Idle, Searching, Cancelling };

// The dialog's own state, kept with its window from WM_INITDIALOG on.
struct PORT_SEARCH {
    HOST_CHOICE* lpChoice;  // the host dialog's answer: szHost is read, nHostPort written
    SearchPhase phase = SearchPhase::Idle;
    // The dialog was destroyed while the search loop ran: the loop frees this.
    bool bDestroyed = false;
};

PORT_SEARCH* SearchOf(HWND hDlg) { return reinterpret_cast<PORT_SEARCH*>(GetWindowLongPtr(hDlg, DWLP_USER)); }

void EnableRangeControls(HWND hDlg, BOOL bEnable) {
    EnableWindow(GetDlgItem(hDlg, IDC_SEARCH), bEnable);
    EnableWindow(GetDlgItem(hDlg, IDC_FROM), bEnable);
    EnableWindow(GetDlgItem(hDlg, IDC_TO), bEnable);
}

void Complain(HWND hDlg, const char* szText) { MessageBox(hDlg, szText, szAppName, MB_OK | MB_ICONEXCLAMATION); }

BOOL OnSearch(HWND hDlg, PORT_SEARCH& search) {
    if (search.phase != SearchPhase::Idle) return TRUE;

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

    search.phase = SearchPhase::Searching;
    EnableRangeControls(hDlg, FALSE);

    SOCKET sSearch = INVALID_SOCKET;
    sockaddr_in saSearch = INET_ZERO;
    bool bEnded = false;
    // wEnd is at most 65535, so i never wraps.
    for (uint16_t i = wStart; i < wEnd; ++i) {
        if (search.phase == SearchPhase::Cancelling) {
            EndDialog(hDlg, 0);
            bEnded = true;
            break;
        }
        SetDlgItemInt(hDlg, IDC_PROBED, i, FALSE);

        sSearch = FSP_Connect(MY_PORT, search.lpChoice->szHost, i, &saSearch);
        if (sSearch == INVALID_SOCKET) {
            MessageBox(hDlg, "Unable to connect!", szAppName, MB_OK);
            EndDialog(hDlg, 0);
            bEnded = true;
            break;
        }
        if (FSP_StopInteract(sSearch, &saSearch) == 1) {
            search.lpChoice->nHostPort = i;
            EndDialog(hDlg, 1);
            bEnded = true;
            break;
        }
        FSP_Disconnect(sSearch);
        sSearch = INVALID_SOCKET;
    }
    // A cancel made during the last probe of the range has no next port to be
    // noticed at; it still ends the dialog, as the user asked.
    if (!bEnded && search.phase == SearchPhase::Cancelling) EndDialog(hDlg, 0);

    if (sSearch != INVALID_SOCKET) FSP_Disconnect(sSearch);
    search.phase = SearchPhase::Idle;
    if (search.bDestroyed) {
        delete &search;
        return TRUE;
    }
    EnableRangeControls(hDlg, TRUE);
    EnableWindow(GetDlgItem(hDlg, IDC_CANCEL), TRUE);
    return TRUE;
}

BOOL OnCancel(HWND hDlg, PORT_SEARCH& search) {
    if (search.phase != SearchPhase::Idle) {
        // The loop notices this before its next port; the probe in progress
        // runs to its end first.
        search.phase = SearchPhase::Cancelling;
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
            SetWindowLongPtr(hDlg, DWLP_USER,
                             reinterpret_cast<LONG_PTR>(new PORT_SEARCH{reinterpret_cast<HOST_CHOICE*>(lParam)}));
            SetDlgItemInt(hDlg, IDC_FROM, kDefaultFrom, FALSE);
            SetDlgItemInt(hDlg, IDC_TO, kDefaultTo, FALSE);
            SetFocus(GetDlgItem(hDlg, IDC_FROM));
            return FALSE;

        case WM_COMMAND: {
            PORT_SEARCH* lpSearch = SearchOf(hDlg);
            if (!lpSearch) return FALSE;
            switch (GET_WM_COMMAND_ID(wParam, lParam)) {
                case IDC_SEARCH: return OnSearch(hDlg, *lpSearch);
                case IDC_CANCEL: return OnCancel(hDlg, *lpSearch);
                default: return FALSE;
            }
        }

        case WM_CLOSE: SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDC_SEARCH, 0), 0); return TRUE;

        case WM_DESTROY:
            if (PORT_SEARCH* lpSearch = SearchOf(hDlg)) {
                SetWindowLongPtr(hDlg, DWLP_USER, 0);
                // A search loop still running below holds it and frees it when it ends.
                if (lpSearch->phase == SearchPhase::Idle)
                    delete lpSearch;
                else
                    lpSearch->bDestroyed = true;
            }
            return TRUE;

        default: return FALSE;
    }
}
