// The directory browser: the program's main window. It connects to the chosen
// server, shows one directory of its tree at a time (subdirectories left,
// files right), moves through the tree and hands the download commands on.
//
// Network waits dispatch window messages, so this procedure is re-entered
// from inside its own fetches. Commands that start network work are refused
// while one runs (the disabled buttons do not cover posted commands), and a
// close that arrives inside a wait cancels the wait and is finished only
// once the interrupted command has unwound.
#include <cstring>

#include "browser.h"
#include "downloadfolder.h"
#include "fsp.h"
#include "printdebug.h"
#include "userstate.h"

BROWSER_STATE g_browser;

namespace {

// Where the icon of the minimised browser is drawn, from the window's corner.
constexpr int kIconX = 2;
constexpr int kIconY = 2;

// A command that starts network work, or that must not run nested in one.
bool StartsNetworkWork(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case UM_NEWSITE:
        case UM_GETROOT:
        case UM_FETCHFILES: return true;
        case WM_COMMAND: {
            const int nId = GET_WM_COMMAND_ID(wParam, lParam);
            const WORD wCode = GET_WM_COMMAND_CMD(wParam, lParam);
            switch (nId) {
                case IDC_REFRESH:
                case IDC_NEWSITE:
                case IDC_FETCH:
                case IDC_GETALLSUBDIRS:
                case IDC_ABOUT: return true;
                case IDC_DIRLIST:
                case IDC_FILELIST: return wCode == LBN_DBLCLK;
                default: return false;
            }
        }
        default: return false;
    }
}

// True while a fetch, transfer or connection attempt is under way.
bool NetworkBusy() { return !g_browser.bControlsEnabled || g_browser.bConnecting || NET_InBlockingCall(); }

// Closes the connection, ends the dialog and the message loop; once.
void FinishClose(HWND hWnd) {
    if (g_browser.bClosed) return;
    g_browser.bClosed = true;
    g_browser.bClosing = 1;
    if (g_browser.sHost != INVALID_SOCKET) {
        FSP_Disconnect(g_browser.sHost);
        g_browser.sHost = INVALID_SOCKET;
    }
    EndDialog(hWnd, 1);
    PostQuitMessage(0);
}

void OnClose(HWND hWnd) {
    if (g_browser.bClosed || g_browser.bClosing) return;
    if (!NetworkBusy() && g_browser.nDepth <= 2) {  // WM_CLOSE and its WM_COMMAND, or the button
        FinishClose(hWnd);
        return;
    }
    // Inside a wait: make the running command fail quietly, hide at once,
    // and close the socket only after the command has let go of it.
    g_browser.bClosing = 1;
    g_browser.bCancel = 1;
    NET_CancelBlockingCall();
    EndDialog(hWnd, 1);
}

void ShowMessage(HWND hWnd, const char* szText) { MessageBox(hWnd, szText, szAppName, MB_OK | MB_ICONEXCLAMATION); }

// A Directories item keeps the index of the entry it was made from, so it
// leads to that entry whatever its name: one that holds or ends in the
// loaded mark, or equals another entry's name with the mark. The entry
// counts only while the item still reads as the display made it (its name,
// and the mark when its listing is loaded): after a failed refresh the list
// on show is gone, and its items find nothing.
DIR_ENTRY* DirItemEntry(HWND hWnd, LRESULT nItem, char* szItem, std::size_t nCap) {
    if (!GetItemText(hWnd, IDC_DIRLIST, nItem, szItem, nCap)) {
        szItem[0] = '\0';
        return nullptr;
    }
    const LRESULT nIndex = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETITEMDATA, static_cast<WPARAM>(nItem), 0);
    if (!g_browser.dlpCurrent || nIndex < 0 || nIndex >= DL_GetNumEntries(g_browser.dlpCurrent)) return nullptr;
    DIR_ENTRY* dep = DL_GetEntry(g_browser.dlpCurrent, static_cast<uint16_t>(nIndex));
    if (!dep || !DL_IsDir(dep)) return nullptr;
    const std::size_t nLen = std::strlen(dep->szName);
    const bool bMarked = DL_GetSubDirList(dep) != nullptr;
    if (std::strncmp(szItem, dep->szName, nLen) != 0 || std::strcmp(szItem + nLen, bMarked ? szDirMark : "") != 0)
        return nullptr;
    return dep;
}

// The Directories item made from entry dep of the list on show, or LB_ERR.
LRESULT FindDirItem(HWND hWnd, const DIR_ENTRY* dep) {
    const LPARAM nIndex = static_cast<LPARAM>(dep - g_browser.dlpCurrent->deEntry);
    const LRESULT nCount = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nCount; ++i)
        if (SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == nIndex) return i;
    return LB_ERR;
}

// ---------------------------------------------------------------------------
// Connecting and the root

void OnNewSite(HWND hWnd) {
    HOST_CHOICE& host = g_browser.host;
    if (DialogBoxParam(hInst, IDD_SELECTHOST, hWnd, SelectHostDlgProc, reinterpret_cast<LPARAM>(&host)) <= 0) return;
    if (g_browser.bClosing) return;

    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_RESETCONTENT, 0, 0);
    // Nothing of the last site's entries or transfers stays on show.
    SetDlgItemText(hWnd, IDC_FILENAME, "");
    SetDlgItemText(hWnd, IDC_FILEDETAILS, "");
    TransferLineClear(hWnd);
    if (g_browser.sHost != INVALID_SOCKET) {
        FSP_Disconnect(g_browser.sHost);
        g_browser.sHost = INVALID_SOCKET;
    }

    FSP_SetBlockSize(host.wBlockSize);
    g_browser.bConnecting = true;
    g_browser.sHost = FSP_Connect(MY_PORT, host.szHost, host.nHostPort, &g_browser.saHost);
    g_browser.bConnecting = false;
    if (g_browser.bClosing) return;  // the close is finished when this handler has returned

    if (g_browser.sHost == INVALID_SOCKET) {
        ShowMessage(hWnd, "Unable to connect");
        FinishClose(hWnd);
        return;
    }
    if (g_browser.dlpRoot) {
        g_browser.dlpRoot = DL_Done(g_browser.dlpRoot);
        g_browser.dlpCurrent = nullptr;
    }
    const char* szName = host.szHostName[0] ? host.szHostName : host.szHost;
    char szText[TEXT_MAX], szShown[kShownMax];
    // The tab is the line's own; one in the name shows as an escape.
    const std::size_t nName = BoundedLength(szName, sizeof host.szHost);
    EscapeText(szShown, sizeof szShown, szName, nName, EscapeRead::kLatin1);
    BoundedFormat(szText, sizeof szText, "%s\tPort: %d", szShown, static_cast<int>(host.nHostPort));
    SetDlgItemText(hWnd, IDC_SERVER, szText);
    PostMessage(hWnd, UM_GETROOT, 0, 0);
}

void OnGetRoot(HWND hWnd) {
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    SetWindowText(hWnd, "Fetching root directory...");
    uint16_t wDropped = GD_COMPLETE;
    BuildDirList(g_browser.sHost, &g_browser.saHost, nullptr, &wDropped);
    SetWindowText(hWnd, szTitle);
    if (g_browser.bClosing) {
        SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
        return;
    }
    if (!g_browser.dlpRoot) {
        ShowMessage(hWnd, "Unable to get root directory");
        SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
        return;
    }
    g_browser.dlpCurrent = g_browser.dlpRoot;
    // The server answered: its site is the one to offer first next time.
    STATE_SetText(szLastSiteKey, g_browser.host.szHostName);
    SendMessage(hWnd, UM_SHOWDIR, 0, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    ReportDroppedEntries(hWnd, nullptr, wDropped, 0);
}

// ---------------------------------------------------------------------------
// Display and enabling

void OnShowDir(HWND hWnd, WPARAM wParam) {
    SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_RESETCONTENT, 0, 0);
    DL_PathFromDirList(g_browser.dlpCurrent, g_browser.szCurrDir);
    char szShown[kShownMax];
    SetDlgItemText(hWnd, IDC_CURRDIR, ShownText(g_browser.szCurrDir, szShown, sizeof szShown));
    SetDlgItemText(hWnd, IDC_FILENAME, "");

    const uint16_t wCount = DL_GetNumEntries(g_browser.dlpCurrent);
    char szItem[TEXT_MAX];
    for (uint16_t i = 0; i < wCount; ++i) {
        DIR_ENTRY* dep = DL_GetEntry(g_browser.dlpCurrent, i);
        if (!dep) continue;
        if (DL_IsDir(dep)) {
            lstrcpy(szItem, dep->szName);
            if (DL_GetSubDirList(dep)) lstrcat(szItem, szDirMark);
            const LRESULT nAt =
                SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(szItem));
            if (nAt >= 0) SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_SETITEMDATA, static_cast<WPARAM>(nAt), i);
        } else {
            SendDlgItemMessage(hWnd, IDC_FILELIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(dep->szName));
        }
    }
    const int nFocus = wParam ? IDC_DIRLIST : IDC_FILELIST;
    if (IsWindowEnabled(GetDlgItem(hWnd, nFocus))) {
        g_browser.nPendingFocus = 0;
        SetFocus(GetDlgItem(hWnd, nFocus));
    } else {
        g_browser.nPendingFocus = nFocus;
    }
}

void OnEnableControls(HWND hWnd, WPARAM wParam) {
    const BOOL bEnable = wParam ? TRUE : FALSE;
    g_browser.bControlsEnabled = bEnable;
    EnableWindow(GetDlgItem(hWnd, IDC_FILELIST), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_DIRLIST), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_CLOSE), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_CANCELTRANSFER), !bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_FETCH), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_REFRESH), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_NEWSITE), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_GETALLSUBDIRS), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_ABOUT), bEnable);
    if (bEnable && g_browser.nPendingFocus) {
        SetFocus(GetDlgItem(hWnd, g_browser.nPendingFocus));
        g_browser.nPendingFocus = 0;
    }
}

void OnPaint(HWND hWnd) {
    PAINTSTRUCT ps;
    HDC hDC = BeginPaint(hWnd, &ps);
    if (IsIconic(hWnd)) {
        HICON hIcon = LoadIcon(hInst, szIconName);
        DrawIcon(hDC, kIconX, kIconY, hIcon);
        DestroyIcon(hIcon);
    }
    EndPaint(hWnd, &ps);
}

// ---------------------------------------------------------------------------
// Navigation

void OnShowInfo(HWND hWnd, DIR_ENTRY* dep) {
    if (!DL_IsValidPtr(dep, DIR_ENTRY_SIG, sizeof(DIR_ENTRY))) return;
    char szShown[kShownMax];
    SetDlgItemText(hWnd, IDC_FILENAME, ShownText(dep->szName, szShown, sizeof szShown));
    char szText[TEXT_MAX];
    FormatEntryDetails(szText, sizeof szText, dep->dwSize, static_cast<int64_t>(dep->dwTime));
    SetDlgItemText(hWnd, IDC_FILEDETAILS, szText);
}

void OnDirSelChange(HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCURSEL, 0, 0);
    if (nSel < 0) return;
    char szSelDirName[DL_PATH_MAX];
    DIR_ENTRY* dep = DirItemEntry(hWnd, nSel, szSelDirName, sizeof szSelDirName);
    if (dep)
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(dep));
    else
        _PRINTDEBUG("INTERACT_DLG: Unable to get directory selected!\n");
}

void OnFileSelChange(HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    char szSelFileName[DL_PATH_MAX];
    if (!GetItemText(hWnd, IDC_FILELIST, nSel, szSelFileName, sizeof szSelFileName)) return;
    DIR_ENTRY* dep = DL_GetEntryPtr(g_browser.dlpCurrent, szSelFileName);
    if (dep)
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(dep));
    else
        _PRINTDEBUG("INTERACT_DLG: Unable to get file selected!\n");
}

void OnDirDblClk(HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCURSEL, 0, 0);
    if (nSel < 0) return;
    char szDirName[DL_PATH_MAX];
    DIR_ENTRY* dep = DirItemEntry(hWnd, nSel, szDirName, sizeof szDirName);
    // "." and ".." are the entries of those names; without an entry (no
    // list on show) the item's text says which it is.
    const char* szName = dep ? dep->szName : szDirName;

    if (std::strcmp(szName, ".") == 0) {
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
        return;
    }
    if (std::strcmp(szName, "..") == 0) {
        DIR_LIST_PTR dlpParent = DL_GetParentList(g_browser.dlpCurrent);
        if (!dlpParent) {
            _PRINTDEBUG("INTERACT_DLG: No parent!\n");
            return;
        }
        DIR_ENTRY* depOwner = DL_GetParentEntryFromList(g_browser.dlpCurrent);
        g_browser.dlpCurrent = dlpParent;
        SendMessage(hWnd, UM_SHOWDIR, 1, 0);
        const LRESULT nFound = depOwner ? FindDirItem(hWnd, depOwner) : LB_ERR;
        if (nFound != LB_ERR) SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_SETCURSEL, static_cast<WPARAM>(nFound), 0);
        return;
    }
    if (!dep) {
        _PRINTDEBUG("INTERACT_DLG: Unable to get dir dbl-clicked on!\n");
        return;
    }
    SendMessage(hWnd, UM_OPENDIR, OPENDIR_UPDATE, reinterpret_cast<LPARAM>(dep));
}

void OnOpenDir(HWND hWnd, WPARAM wFlags, DIR_ENTRY* dep) {
    const bool bRebuild = (wFlags & OPENDIR_REBUILD) != 0;
    const bool bUpdate = (wFlags & OPENDIR_UPDATE) != 0;
    DIR_LIST_PTR dlpNew = nullptr;

    // A directory named so that its path is its own parent's (or one above)
    // is that directory: it is shown when it is in the tree, never fetched
    // again beneath itself.
    DIR_LIST_PTR dlpSame = nullptr;
    if (PathLoopsBack(dep, &dlpSame)) {
        _PRINTDEBUG("INTERACT_DLG: '%s' names a directory above it, not fetched!\n", dep->szName);
        if (bUpdate && dlpSame) {
            g_browser.dlpCurrent = dlpSame;
            SendMessage(hWnd, UM_SHOWDIR, 1, 0);
        }
        return;
    }

    if (!bRebuild) dlpNew = DL_GetSubDirList(dep);
    const bool bFetch = !dlpNew;
    uint16_t wDropped = GD_COMPLETE;
    if (bFetch) {
        if (bUpdate) SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
        // The fetch destroys what the entry carries; the list on show may be part of it.
        if (DL_ListBelowEntry(g_browser.dlpCurrent, dep)) g_browser.dlpCurrent = nullptr;
        DL_PathFromDirEntry(dep, g_browser.szFullDir);
        char szText[TEXT_MAX];
        FormatWithPath(szText, sizeof szText, "Fetching '", g_browser.szFullDir, "'...");
        SetWindowText(hWnd, szText);

        if (!BuildDirList(g_browser.sHost, &g_browser.saHost, dep, &wDropped)) {
            if (!g_browser.bClosing) {
                DL_PathFromDirEntry(dep, g_browser.szFullDir);
                FormatWithPath(szText, sizeof szText, "Error receiving directory '", g_browser.szFullDir, "'");
                ShowMessage(hWnd, szText);
            }
            if (bUpdate) SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
            SetWindowText(hWnd, szTitle);
            return;
        }
        if (bUpdate) SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
        SetWindowText(hWnd, szTitle);
        dlpNew = DL_GetSubDirList(dep);
    }
    if (bUpdate) {
        if (!dlpNew) {
            _PRINTDEBUG("INTERACT_DLG: Error occured finding new dir!\n");
            return;
        }
        g_browser.dlpCurrent = dlpNew;
        SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    }
    if (bFetch) ReportDroppedEntries(hWnd, dep, wDropped, bUpdate ? 0 : 1);
}

void OnRefresh(HWND hWnd) {
    if (g_browser.dlpCurrent == g_browser.dlpRoot) {
        if (g_browser.dlpRoot) g_browser.dlpRoot = DL_Done(g_browser.dlpRoot);
        g_browser.dlpCurrent = nullptr;
        SendMessage(hWnd, UM_GETROOT, 0, 0);
        return;
    }
    DIR_ENTRY* depOwner = DL_GetParentEntryFromList(g_browser.dlpCurrent);
    if (!depOwner) return;
    // The listing on show is taken off its entry, not destroyed, while the
    // new one is fetched: a refresh that fails (an error, a time-out given
    // up, Cancel Transfer) puts it back, current and usable with everything
    // fetched below it.
    DIR_LIST_PTR dlpOld = DL_GetSubDirList(depOwner);
    depOwner->dlpContents = nullptr;
    DL_SetReplacing(dlpOld);
    SendMessage(hWnd, UM_OPENDIR, OPENDIR_REBUILD | OPENDIR_UPDATE, reinterpret_cast<LPARAM>(depOwner));
    DL_SetReplacing(nullptr);
    if (DL_GetSubDirList(depOwner)) {
        DL_Done(dlpOld);
        return;
    }
    DL_SetSubDirList(depOwner, dlpOld);
    if (!g_browser.dlpCurrent) g_browser.dlpCurrent = dlpOld;
}

// ---------------------------------------------------------------------------

// The check boxes, remembered from one run to the next in the state file:
// each one's key there, and its state when nothing is remembered.
struct REMEMBERED_BOX {
    int nId;
    const char* szKey;
    bool bDefault;
};
constexpr REMEMBERED_BOX kRememberedBoxes[] = {
    {IDC_PROMPT, "Prompt", false},
    {IDC_APPEND, "Append", true},
    {IDC_LONGNAMES, "LongNames", false},
};

void RestoreCheckBoxes(HWND hWnd) {
    for (const REMEMBERED_BOX& box : kRememberedBoxes)
        CheckDlgButton(hWnd, box.nId, STATE_GetFlag(box.szKey, box.bDefault) ? BST_CHECKED : BST_UNCHECKED);
}

// A click on a check box is kept at once: whatever ends the run, the next
// one starts as the user left it. A state that cannot be kept (the state
// file's debug line says why) changes nothing of this run.
bool RememberCheckBox(HWND hWnd, int nId) {
    for (const REMEMBERED_BOX& box : kRememberedBoxes) {
        if (box.nId != nId) continue;
        STATE_SetFlag(box.szKey, IsDlgButtonChecked(hWnd, nId) == BST_CHECKED);
        return true;
    }
    return false;
}

BOOL OnCommand(HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const int nId = GET_WM_COMMAND_ID(wParam, lParam);
    const WORD wCode = GET_WM_COMMAND_CMD(wParam, lParam);
    switch (nId) {
        case IDC_DIRLIST:
            if (wCode == LBN_SELCHANGE)
                OnDirSelChange(hWnd);
            else if (wCode == LBN_DBLCLK)
                OnDirDblClk(hWnd);
            else if (wCode == LBN_SETFOCUS)
                g_browser.nLastList = IDC_DIRLIST;
            return TRUE;
        case IDC_FILELIST:
            if (wCode == LBN_SELCHANGE)
                OnFileSelChange(hWnd);
            else if (wCode == LBN_DBLCLK)
                SendMessage(hWnd, UM_FETCHFILES, 0, 0);
            else if (wCode == LBN_SETFOCUS)
                g_browser.nLastList = IDC_FILELIST;
            return TRUE;
        case IDC_REFRESH: OnRefresh(hWnd); return TRUE;
        case IDC_NEWSITE: PostMessage(hWnd, UM_NEWSITE, 0, 0); return TRUE;
        case IDC_CLOSE: OnClose(hWnd); return TRUE;
        case IDC_CANCELTRANSFER: return OnCancelTransfer(hWnd);
        case IDC_FETCH: return OnFetchCommand(hWnd);
        case IDC_GETALLSUBDIRS: return OnGetAllSubDirsCommand(hWnd);
        case IDC_ABOUT: return OnAboutCommand(hWnd);
        default:
            if (wCode == BN_CLICKED && RememberCheckBox(hWnd, nId)) return TRUE;
            return FALSE;
    }
}

BOOL Dispatch(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ResetBrowserState();
            KeepDownloadFolder();
            PostMessage(hWnd, UM_NEWSITE, 0, 0);
            RestoreCheckBoxes(hWnd);
            return FALSE;
        case WM_COMMAND: return OnCommand(hWnd, wParam, lParam);
        case WM_CLOSE: SendMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_CLICKED), 0); return TRUE;
        case WM_PAINT: OnPaint(hWnd); return TRUE;
        case UM_NEWSITE: OnNewSite(hWnd); return TRUE;
        case UM_GETROOT: OnGetRoot(hWnd); return TRUE;
        case UM_SHOWDIR: OnShowDir(hWnd, wParam); return TRUE;
        case UM_ENABLECONTROLS: OnEnableControls(hWnd, wParam); return TRUE;
        case UM_SHOWINFO: OnShowInfo(hWnd, reinterpret_cast<DIR_ENTRY*>(lParam)); return TRUE;
        case UM_OPENDIR: OnOpenDir(hWnd, wParam, reinterpret_cast<DIR_ENTRY*>(lParam)); return TRUE;
        case UM_FETCHFILES: return OnFetchFiles(hWnd, wParam);
        default: return FALSE;
    }
}

}  // namespace

void ResetBrowserState() {
    if (g_browser.sHost != INVALID_SOCKET) FSP_Disconnect(g_browser.sHost);
    if (g_browser.dlpRoot) DL_Done(g_browser.dlpRoot);
    // The browser resets its state from inside InteractDlgProc: the calls
    // under way keep their count, which tells the outermost one to finish a
    // deferred close.
    const int nDepth = g_browser.nDepth;
    g_browser = BROWSER_STATE{};
    g_browser.nDepth = nDepth;
}

bool GetItemText(HWND hWnd, int nId, LRESULT nIndex, char* szBuf, std::size_t nCap) {
    if (nIndex == LB_ERR) return false;
    const LRESULT nLen = SendDlgItemMessage(hWnd, nId, LB_GETTEXTLEN, static_cast<WPARAM>(nIndex), 0);
    if (nLen < 0 || static_cast<std::size_t>(nLen) >= nCap) return false;
    return SendDlgItemMessage(hWnd, nId, LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(szBuf)) >= 0;
}

BOOL InteractDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Once closing, nothing new starts: no command, no fetch, no second close.
    if (g_browser.bClosing && (message == WM_COMMAND || message == WM_CLOSE || message == UM_OPENDIR ||
                               StartsNetworkWork(message, wParam, lParam)))
        return TRUE;
    // Commands that would start network work are refused while a fetch,
    // transfer or connection attempt runs: exchanges never nest.
    if (StartsNetworkWork(message, wParam, lParam) && NetworkBusy()) return TRUE;

    ++g_browser.nDepth;
    const BOOL bResult = Dispatch(hWnd, message, wParam, lParam);
    --g_browser.nDepth;
    if (g_browser.nDepth == 0 && g_browser.bClosing && !g_browser.bClosed) FinishClose(hWnd);
    return bResult;
}
