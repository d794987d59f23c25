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
bool NetworkBusy(const BROWSER_STATE& browser) {
    return browser.phase == BrowserPhase::Busy || browser.phase == BrowserPhase::Connecting || NET_InBlockingCall();
}

// Closes the connection, ends the dialog and the message loop; once.
void FinishClose(BROWSER_STATE& browser, HWND hWnd) {
    if (browser.phase == BrowserPhase::Closed) return;
    browser.phase = BrowserPhase::Closed;
    if (browser.sHost != INVALID_SOCKET) {
        FSP_Disconnect(browser.sHost);
        browser.sHost = INVALID_SOCKET;
    }
    EndDialog(hWnd, 1);
    PostQuitMessage(0);
}

void OnClose(BROWSER_STATE& browser, HWND hWnd) {
    if (IsClosing(browser)) return;
    if (!NetworkBusy(browser) && browser.nDepth <= 2) {  // WM_CLOSE and its WM_COMMAND, or the button
        FinishClose(browser, hWnd);
        return;
    }
    // Inside a wait: make the running command fail quietly, hide at once,
    // and close the socket only after the command has let go of it.
    browser.phase = BrowserPhase::Closing;
    browser.bCancel = 1;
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
DIR_ENTRY* DirItemEntry(const BROWSER_STATE& browser, HWND hWnd, LRESULT nItem, char* szItem, std::size_t nCap) {
    if (!GetItemText(hWnd, IDC_DIRLIST, nItem, szItem, nCap)) {
        szItem[0] = '\0';
        return nullptr;
    }
    const LRESULT nIndex = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETITEMDATA, static_cast<WPARAM>(nItem), 0);
    if (!browser.dlpCurrent || nIndex < 0 || nIndex >= DL_GetNumEntries(browser.dlpCurrent)) return nullptr;
    DIR_ENTRY* dep = DL_GetEntry(browser.dlpCurrent, static_cast<uint16_t>(nIndex));
    if (!dep || !DL_IsDir(dep)) return nullptr;
    const std::size_t nLen = std::strlen(dep->szName);
    const bool bMarked = DL_GetSubDirList(dep) != nullptr;
    if (std::strncmp(szItem, dep->szName, nLen) != 0 || std::strcmp(szItem + nLen, bMarked ? szDirMark : "") != 0)
        return nullptr;
    return dep;
}

// The Directories item made from entry dep of the list on show, or LB_ERR.
LRESULT FindDirItem(const BROWSER_STATE& browser, HWND hWnd, const DIR_ENTRY* dep) {
    const LPARAM nIndex = static_cast<LPARAM>(dep - browser.dlpCurrent->deEntry);
    const LRESULT nCount = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nCount; ++i)
        if (SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == nIndex) return i;
    return LB_ERR;
}

// ---------------------------------------------------------------------------
// Connecting and the root

void OnNewSite(BROWSER_STATE& browser, HWND hWnd) {
    HOST_CHOICE& host = browser.host;
    if (DialogBoxParam(GetWindowInstance(hWnd), IDD_SELECTHOST, hWnd, SelectHostDlgProc,
                       reinterpret_cast<LPARAM>(&host)) <= 0)
        return;
    if (IsClosing(browser)) return;

    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_RESETCONTENT, 0, 0);
    // Nothing of the last site's entries or transfers stays on show.
    SetDlgItemText(hWnd, IDC_FILENAME, "");
    SetDlgItemText(hWnd, IDC_FILEDETAILS, "");
    TransferLineClear(browser.transfer, hWnd);
    if (browser.sHost != INVALID_SOCKET) {
        FSP_Disconnect(browser.sHost);
        browser.sHost = INVALID_SOCKET;
    }

    FSP_SetBlockSize(host.wBlockSize);
    browser.phase = BrowserPhase::Connecting;
    browser.sHost = FSP_Connect(MY_PORT, host.szHost, host.nHostPort, &browser.saHost);
    // A close meanwhile is finished when this handler has returned.
    if (IsClosing(browser)) return;
    browser.phase = BrowserPhase::Idle;

    if (browser.sHost == INVALID_SOCKET) {
        ShowMessage(hWnd, "Unable to connect");
        FinishClose(browser, hWnd);
        return;
    }
    if (browser.dlpRoot) {
        browser.dlpRoot = DL_Done(browser.dlpRoot);
        browser.dlpCurrent = nullptr;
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

void OnGetRoot(BROWSER_STATE& browser, HWND hWnd) {
    SendMessage(hWnd, UM_ENABLECONTROLS, 0, 0);
    SetWindowText(hWnd, "Fetching root directory...");
    uint16_t wDropped = GD_COMPLETE;
    BuildDirList(browser, hWnd, browser.sHost, &browser.saHost, nullptr, &wDropped);
    SetWindowText(hWnd, szTitle);
    if (IsClosing(browser)) {
        SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
        return;
    }
    if (!browser.dlpRoot) {
        ShowMessage(hWnd, "Unable to get root directory");
        SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
        return;
    }
    browser.dlpCurrent = browser.dlpRoot;
    // The server answered: its site is the one to offer first next time.
    STATE_SetText(szLastSiteKey, browser.host.szHostName);
    SendMessage(hWnd, UM_SHOWDIR, 0, 0);
    SendMessage(hWnd, UM_ENABLECONTROLS, 1, 0);
    ReportDroppedEntries(browser, hWnd, nullptr, wDropped, 0);
}

// ---------------------------------------------------------------------------
// Display and enabling

void OnShowDir(BROWSER_STATE& browser, HWND hWnd, WPARAM wParam) {
    SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_RESETCONTENT, 0, 0);
    SendDlgItemMessage(hWnd, IDC_FILELIST, LB_RESETCONTENT, 0, 0);
    DL_PathFromDirList(browser.dlpCurrent, browser.szCurrDir);
    char szShown[kShownMax];
    SetDlgItemText(hWnd, IDC_CURRDIR, ShownText(browser.szCurrDir, szShown, sizeof szShown));
    SetDlgItemText(hWnd, IDC_FILENAME, "");

    const uint16_t wCount = DL_GetNumEntries(browser.dlpCurrent);
    char szItem[TEXT_MAX];
    for (uint16_t i = 0; i < wCount; ++i) {
        DIR_ENTRY* dep = DL_GetEntry(browser.dlpCurrent, i);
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
        browser.nPendingFocus = 0;
        SetFocus(GetDlgItem(hWnd, nFocus));
    } else {
        browser.nPendingFocus = nFocus;
    }
}

void OnEnableControls(BROWSER_STATE& browser, HWND hWnd, WPARAM wParam) {
    const BOOL bEnable = wParam ? TRUE : FALSE;
    // A close under way stays what it is: the command that ends now unwinds into it.
    if (!IsClosing(browser)) browser.phase = bEnable ? BrowserPhase::Idle : BrowserPhase::Busy;
    EnableWindow(GetDlgItem(hWnd, IDC_FILELIST), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_DIRLIST), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_CLOSE), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_CANCELTRANSFER), !bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_FETCH), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_REFRESH), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_NEWSITE), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_GETALLSUBDIRS), bEnable);
    EnableWindow(GetDlgItem(hWnd, IDC_ABOUT), bEnable);
    if (bEnable && browser.nPendingFocus) {
        SetFocus(GetDlgItem(hWnd, browser.nPendingFocus));
        browser.nPendingFocus = 0;
    }
}

void OnPaint(HWND hWnd) {
    PAINTSTRUCT ps;
    HDC hDC = BeginPaint(hWnd, &ps);
    if (IsIconic(hWnd)) {
        HICON hIcon = LoadIcon(GetWindowInstance(hWnd), szIconName);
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

void OnDirSelChange(BROWSER_STATE& browser, HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCURSEL, 0, 0);
    if (nSel < 0) return;
    char szSelDirName[DL_PATH_MAX];
    DIR_ENTRY* dep = DirItemEntry(browser, hWnd, nSel, szSelDirName, sizeof szSelDirName);
    if (dep)
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(dep));
    else
        _PRINTDEBUG("INTERACT_DLG: Unable to get directory selected!\n");
}

void OnFileSelChange(BROWSER_STATE& browser, HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETCURSEL, 0, 0);
    char szSelFileName[DL_PATH_MAX];
    if (!GetItemText(hWnd, IDC_FILELIST, nSel, szSelFileName, sizeof szSelFileName)) return;
    DIR_ENTRY* dep = DL_GetEntryPtr(browser.dlpCurrent, szSelFileName);
    if (dep)
        SendMessage(hWnd, UM_SHOWINFO, 0, reinterpret_cast<LPARAM>(dep));
    else
        _PRINTDEBUG("INTERACT_DLG: Unable to get file selected!\n");
}

void OnDirDblClk(BROWSER_STATE& browser, HWND hWnd) {
    const LRESULT nSel = SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_GETCURSEL, 0, 0);
    if (nSel < 0) return;
    char szDirName[DL_PATH_MAX];
    DIR_ENTRY* dep = DirItemEntry(browser, hWnd, nSel, szDirName, sizeof szDirName);
    // "." and ".." are the entries of those names; without an entry (no
    // list on show) the item's text says which it is.
    const char* szName = dep ? dep->szName : szDirName;

    if (std::strcmp(szName, ".") == 0) {
        PostMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
        return;
    }
    if (std::strcmp(szName, "..") == 0) {
        DIR_LIST_PTR dlpParent = DL_GetParentList(browser.dlpCurrent);
        if (!dlpParent) {
            _PRINTDEBUG("INTERACT_DLG: No parent!\n");
            return;
        }
        DIR_ENTRY* depOwner = DL_GetParentEntryFromList(browser.dlpCurrent);
        browser.dlpCurrent = dlpParent;
        SendMessage(hWnd, UM_SHOWDIR, 1, 0);
        const LRESULT nFound = depOwner ? FindDirItem(browser, hWnd, depOwner) : LB_ERR;
        if (nFound != LB_ERR) SendDlgItemMessage(hWnd, IDC_DIRLIST, LB_SETCURSEL, static_cast<WPARAM>(nFound), 0);
        return;
    }
    if (!dep) {
        _PRINTDEBUG("INTERACT_DLG: Unable to get dir dbl-clicked on!\n");
        return;
    }
    SendMessage(hWnd, UM_OPENDIR, OPENDIR_UPDATE, reinterpret_cast<LPARAM>(dep));
}

void OnOpenDir(BROWSER_STATE& browser, HWND hWnd, WPARAM wFlags, DIR_ENTRY* dep) {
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
            browser.dlpCurrent = dlpSame;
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
        if (DL_ListBelowEntry(browser.dlpCurrent, dep)) browser.dlpCurrent = nullptr;
        DL_PathFromDirEntry(dep, browser.szFullDir);
        char szText[TEXT_MAX];
        FormatWithPath(szText, sizeof szText, "Fetching '", browser.szFullDir, "'...");
        SetWindowText(hWnd, szText);

        if (!BuildDirList(browser, hWnd, browser.sHost, &browser.saHost, dep, &wDropped)) {
            if (!IsClosing(browser)) {
                DL_PathFromDirEntry(dep, browser.szFullDir);
                FormatWithPath(szText, sizeof szText, "Error receiving directory '", browser.szFullDir, "'");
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
        browser.dlpCurrent = dlpNew;
        SendMessage(hWnd, UM_SHOWDIR, 1, 0);
    }
    if (bFetch) ReportDroppedEntries(browser, hWnd, dep, wDropped, bUpdate ? 0 : 1);
}

void OnRefresh(BROWSER_STATE& browser, HWND hWnd) {
    if (browser.dlpCurrent == browser.dlpRoot) {
        if (browser.dlpRoot) browser.dlpRoot = DL_Done(browser.dlpRoot);
        browser.dlpCurrent = nullptr;
        SendMessage(hWnd, UM_GETROOT, 0, 0);
        return;
    }
    DIR_ENTRY* depOwner = DL_GetParentEntryFromList(browser.dlpCurrent);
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
    if (!browser.dlpCurrent) browser.dlpCurrent = dlpOld;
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

BOOL OnCommand(BROWSER_STATE& browser, HWND hWnd, WPARAM wParam, LPARAM lParam) {
    const int nId = GET_WM_COMMAND_ID(wParam, lParam);
    const WORD wCode = GET_WM_COMMAND_CMD(wParam, lParam);
    switch (nId) {
        case IDC_DIRLIST:
            if (wCode == LBN_SELCHANGE)
                OnDirSelChange(browser, hWnd);
            else if (wCode == LBN_DBLCLK)
                OnDirDblClk(browser, hWnd);
            else if (wCode == LBN_SETFOCUS)
                browser.nLastList = IDC_DIRLIST;
            return TRUE;
        case IDC_FILELIST:
            if (wCode == LBN_SELCHANGE)
                OnFileSelChange(browser, hWnd);
            else if (wCode == LBN_DBLCLK)
                SendMessage(hWnd, UM_FETCHFILES, 0, 0);
            else if (wCode == LBN_SETFOCUS)
                browser.nLastList = IDC_FILELIST;
            return TRUE;
        case IDC_REFRESH: OnRefresh(browser, hWnd); return TRUE;
        case IDC_NEWSITE: PostMessage(hWnd, UM_NEWSITE, 0, 0); return TRUE;
        case IDC_CLOSE: OnClose(browser, hWnd); return TRUE;
        case IDC_CANCELTRANSFER: return OnCancelTransfer(browser, hWnd);
        case IDC_FETCH: return OnFetchCommand(browser, hWnd);
        case IDC_GETALLSUBDIRS: return OnGetAllSubDirsCommand(browser, hWnd);
        case IDC_ABOUT: return OnAboutCommand(hWnd);
        default:
            if (wCode == BN_CLICKED && RememberCheckBox(hWnd, nId)) return TRUE;
            return FALSE;
    }
}

BOOL Dispatch(BROWSER_STATE& browser, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            ResetBrowserState(browser);
            KeepDownloadFolder(browser.szDownloadFolder);
            PostMessage(hWnd, UM_NEWSITE, 0, 0);
            RestoreCheckBoxes(hWnd);
            return FALSE;
        case WM_COMMAND: return OnCommand(browser, hWnd, wParam, lParam);
        case WM_CLOSE: SendMessage(hWnd, WM_COMMAND, MAKEWPARAM(IDC_CLOSE, BN_CLICKED), 0); return TRUE;
        case WM_PAINT: OnPaint(hWnd); return TRUE;
        case UM_NEWSITE: OnNewSite(browser, hWnd); return TRUE;
        case UM_GETROOT: OnGetRoot(browser, hWnd); return TRUE;
        case UM_SHOWDIR: OnShowDir(browser, hWnd, wParam); return TRUE;
        case UM_ENABLECONTROLS: OnEnableControls(browser, hWnd, wParam); return TRUE;
        case UM_SHOWINFO: OnShowInfo(hWnd, reinterpret_cast<DIR_ENTRY*>(lParam)); return TRUE;
        case UM_OPENDIR: OnOpenDir(browser, hWnd, wParam, reinterpret_cast<DIR_ENTRY*>(lParam)); return TRUE;
        case UM_FETCHFILES: return OnFetchFiles(browser, hWnd, wParam);
        default: return FALSE;
    }
}

}  // namespace

BROWSER_STATE* BrowserOf(HWND hWnd) { return reinterpret_cast<BROWSER_STATE*>(GetWindowLongPtr(hWnd, DWLP_USER)); }

void ResetBrowserState(BROWSER_STATE& browser) {
    if (browser.sHost != INVALID_SOCKET) FSP_Disconnect(browser.sHost);
    if (browser.dlpRoot) DL_Done(browser.dlpRoot);
    // The browser resets its state from inside InteractDlgProc: the calls
    // under way keep their count, which tells the outermost one to finish a
    // deferred close.
    const int nDepth = browser.nDepth;
    browser = BROWSER_STATE{};
    browser.nDepth = nDepth;
}

bool GetItemText(HWND hWnd, int nId, LRESULT nIndex, char* szBuf, std::size_t nCap) {
    if (nIndex == LB_ERR) return false;
    const LRESULT nLen = SendDlgItemMessage(hWnd, nId, LB_GETTEXTLEN, static_cast<WPARAM>(nIndex), 0);
    if (nLen < 0 || static_cast<std::size_t>(nLen) >= nCap) return false;
    return SendDlgItemMessage(hWnd, nId, LB_GETTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(szBuf)) >= 0;
}

BOOL InteractDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state comes with the creation and stays with the window; a browser
    // made without one is a bare window that does nothing.
    if (message == WM_INITDIALOG) SetWindowLongPtr(hWnd, DWLP_USER, lParam);
    BROWSER_STATE* lpBrowser = BrowserOf(hWnd);
    if (!lpBrowser) return FALSE;
    BROWSER_STATE& browser = *lpBrowser;

    // Once closing, nothing new starts: no command, no fetch, no second close.
    if (IsClosing(browser) && (message == WM_COMMAND || message == WM_CLOSE || message == UM_OPENDIR ||
                               StartsNetworkWork(message, wParam, lParam)))
        return TRUE;
    // Commands that would start network work are refused while a fetch,
    // transfer or connection attempt runs: exchanges never nest.
    if (StartsNetworkWork(message, wParam, lParam) && NetworkBusy(browser)) return TRUE;

    ++browser.nDepth;
    const BOOL bResult = Dispatch(browser, hWnd, message, wParam, lParam);
    --browser.nDepth;
    if (browser.nDepth == 0 && browser.phase == BrowserPhase::Closing) FinishClose(browser, hWnd);
    return bResult;
}
