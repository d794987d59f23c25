// Host selection: the "Connect to..." dialog. It offers the sites of the
// user's host list (section "Host List" of KELDAR.INI, read only), fills host
// and port from a chosen site, and on OK leaves the server in the HOST_CHOICE
// its opener handed it.
#include <cstring>
#include <memory>
#include <new>

#include "fsp.h"
#include "hostdlg_ids.h"
#include "keldar.h"
#include "printdebug.h"
#include "userstate.h"

namespace {

constexpr const char* kProfile = "KELDAR.INI";
constexpr const char* kHostList = "Host List";
constexpr const char* kHostIP = "HostIP";
constexpr const char* kPort = "Port";
constexpr const char* kBlockSize = "BlockSize";

constexpr std::size_t kSiteListBytes = 16384;
constexpr std::size_t kSiteNameMax = 255;  // characters taken from the combo box
constexpr int kHostIPCap = 128;            // up to 127 characters of HostIP
constexpr int kPortCap = 64;               // up to 63 characters of Port

// The text of item nIndex of the combo box, cut to kSiteNameMax characters.
bool GetSiteName(HWND hDlg, LRESULT nIndex, char (&szName)[kSiteNameMax + 1]) {
    szName[0] = '\0';
    return DlgGetItemText(GetDlgItem(hDlg, IDC_SITES), static_cast<int>(nIndex), szName, sizeof szName) >= 0;
}

void FillSites(HWND hDlg) {
    // The names are read into one zero-filled block; on no memory the list
    // simply stays empty.
    std::unique_ptr<char[]> lpBlock(new (std::nothrow) char[kSiteListBytes]());
    if (!lpBlock) return;
    GetPrivateProfileString(kHostList, nullptr, "", lpBlock.get(), static_cast<int>(kSiteListBytes), kProfile);
    // Never trust the terminator to be there: stop at the block's end.
    lpBlock[kSiteListBytes - 2] = '\0';
    lpBlock[kSiteListBytes - 1] = '\0';
    for (const char* p = lpBlock.get(); *p != '\0';) {
        SendDlgItemMessage(hDlg, IDC_SITES, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p));
        p += std::strlen(p) + 1;
    }
}

// The site's BlockSize: without the key the size is found automatically; a
// value that is no number from 256 to 8192 is told in a debug line and has it
// found automatically too.
uint16_t SiteBlockSize(const char* szSite) {
    char szValue[kPortCap];
    GetPrivateProfileString(szSite, kBlockSize, "", szValue, kPortCap, kProfile);
    if (szValue[0] == '\0') return FSP_AUTO_BLOCK;
    unsigned long qwValue = 0;
    const char* p = szValue;
    for (; *p >= '0' && *p <= '9' && qwValue <= FSP_MAX_PREFERRED; ++p)
        qwValue = qwValue * 10 + static_cast<unsigned>(*p - '0');
    if (*p != '\0' || qwValue < FSP_MIN_PREFERRED || qwValue > FSP_MAX_PREFERRED) {
        _PRINTDEBUG(
            "SelectHostDlgProc: BlockSize '%s' of site '%s' is not from %u to %u, the size is found "
            "automatically\n",
            szValue, szSite, unsigned{FSP_MIN_PREFERRED}, unsigned{FSP_MAX_PREFERRED});
        return FSP_AUTO_BLOCK;
    }
    return static_cast<uint16_t>(qwValue);
}

// The site the last connection that got its root listing was made to, as the
// state file keeps it (cut as szHostName holds it); the first site when there
// is none or it has left the host list.
WPARAM LastSiteIndex(HWND hDlg) {
    char szLast[sizeof(HOST_CHOICE::szHostName)];
    if (!STATE_GetText(szLastSiteKey, szLast, sizeof szLast) || szLast[0] == '\0') return 0;
    const LRESULT nCount = SendDlgItemMessage(hDlg, IDC_SITES, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nCount; ++i) {
        char szSite[kSiteNameMax + 1];
        if (!GetSiteName(hDlg, i, szSite)) continue;
        if (std::strlen(szSite) >= sizeof szLast) szSite[sizeof szLast - 1] = '\0';
        if (std::strcmp(szSite, szLast) == 0) return static_cast<WPARAM>(i);
    }
    return 0;
}

BOOL OnSiteSelected(HWND hDlg) {
    const LRESULT nSel = SendDlgItemMessage(hDlg, IDC_SITES, CB_GETCURSEL, 0, 0);
    if (nSel == CB_ERR) return TRUE;
    char szSite[kSiteNameMax + 1];
    if (!GetSiteName(hDlg, nSel, szSite)) return TRUE;

    char szIP[kHostIPCap];
    char szPort[kPortCap];
    GetPrivateProfileString(szSite, kHostIP, "", szIP, kHostIPCap, kProfile);
    GetPrivateProfileString(szSite, kPort, "", szPort, kPortCap, kProfile);
    // Only a complete entry replaces what the user sees.
    if (szIP[0] != '\0' && szPort[0] != '\0') {
        SetDlgItemText(hDlg, IDC_HOSTADDR, szIP);
        SetDlgItemText(hDlg, IDC_HOSTPORT, szPort);
    }
    return TRUE;
}

BOOL OnOK(HWND hDlg, HOST_CHOICE& host) {
    GetDlgItemText(hDlg, IDC_HOSTADDR, host.szHost, sizeof host.szHost);

    BOOL bOk = FALSE;
    host.nHostPort = static_cast<uint16_t>(GetDlgItemInt(hDlg, IDC_HOSTPORT, &bOk, FALSE));
    if (!bOk) return TRUE;  // stays open until the port is a number

    const LRESULT nSel = SendDlgItemMessage(hDlg, IDC_SITES, CB_GETCURSEL, 0, 0);
    if (nSel != CB_ERR) {
        char szSite[kSiteNameMax + 1];
        if (GetSiteName(hDlg, nSel, szSite)) lstrcpy(host.szHostName, szSite);
    }

    // The site name labels the connection only while host and port are the
    // site's own; a site without a usable entry keeps its name whatever was
    // typed. The lookup uses the name as cut to fit szHostName. Only the
    // site's own host and port get its block size; a typed one has the size
    // found automatically.
    host.wBlockSize = FSP_AUTO_BLOCK;
    if (host.szHostName[0] != '\0') {
        char szIP[kHostIPCap];
        GetPrivateProfileString(host.szHostName, kHostIP, "", szIP, kHostIPCap, kProfile);
        const UINT dwPort = GetPrivateProfileInt(host.szHostName, kPort, 0, kProfile);
        if (szIP[0] != '\0' && dwPort != 0) {
            if (dwPort != host.nHostPort || lstrcmpi(szIP, host.szHost) != 0)
                host.szHostName[0] = '\0';
            else
                host.wBlockSize = SiteBlockSize(host.szHostName);
        }
    }

    EndDialog(hDlg, 1);
    return TRUE;
}

BOOL OnSearchForPort(HWND hDlg, HOST_CHOICE& host) {
    GetDlgItemText(hDlg, IDC_HOSTADDR, host.szHost, sizeof host.szHost);
    const int nResult = DialogBoxParam(GetWindowInstance(hDlg), IDD_SEARCHPORTS, hDlg, SearchPortsProc,
                                       reinterpret_cast<LPARAM>(&host));
    // -1 (the dialog could not be made) is no find either.
    if (nResult > 0)
        SetDlgItemInt(hDlg, IDC_HOSTPORT, host.nHostPort, FALSE);
    else
        MessageBox(hDlg, "No port was found", szAppName, MB_OK);
    return TRUE;
}

}  // namespace

BOOL SelectHostDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // The answer being filled stays with the window.
            SetWindowLongPtr(hDlg, DWLP_USER, lParam);
            FillSites(hDlg);
            SendDlgItemMessage(hDlg, IDC_SITES, CB_SETCURSEL, LastSiteIndex(hDlg), 0);
            SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDC_SITES, CBN_SELENDOK), 0);
            SetFocus(GetDlgItem(hDlg, IDC_SITES));
            return FALSE;

        case WM_COMMAND: {
            HOST_CHOICE* lpHost = reinterpret_cast<HOST_CHOICE*>(GetWindowLongPtr(hDlg, DWLP_USER));
            switch (GET_WM_COMMAND_ID(wParam, lParam)) {
                case IDC_SITES:
                    if (GET_WM_COMMAND_CMD(wParam, lParam) == CBN_SELENDOK) return OnSiteSelected(hDlg);
                    return FALSE;
                case IDOK: return lpHost ? OnOK(hDlg, *lpHost) : FALSE;
                case IDCANCEL: EndDialog(hDlg, 0); return TRUE;
                case IDC_SEARCHPORT: return lpHost ? OnSearchForPort(hDlg, *lpHost) : FALSE;
                default: return FALSE;
            }
        }

        case WM_CLOSE: SendMessage(hDlg, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); return TRUE;

        default: return FALSE;
    }
}
