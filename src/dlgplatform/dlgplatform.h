// Dialog platform: dialogs built from templates held as data, the controls
// and messages the dialog procedures of the user interface rely on, message
// boxes, the file-save dialog, cursors, icons, the private profile reader and
// bounded text helpers. Rendering is done with Qt 6 Widgets; this header has
// no Qt in it, so dialog procedures are plain C++ (see dlgqt.h for the Qt side,
// dlgintercept.h for the box interceptor, dlghook.h for the network blocking hook).
//
// Everything runs on the one interface thread. Handles are opaque and never
// reused, so a stale handle is recognised (IsWindow) instead of faulting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "textutil.h"  // lstrcmpi, lstrncmpi, lstrcpy, lstrcat, BoundedFormat

// ---------------------------------------------------------------------------
// Basic types

using UINT = unsigned int;
using WORD = uint16_t;
using DWORD = uint32_t;
using BOOL = int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using LPSTR = char*;
using LPCSTR = const char*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

using HWND = struct HWND__*;
using HINSTANCE = struct HINSTANCE__*;
using HICON = struct HICON__*;
using HCURSOR = struct HCURSOR__*;
using HDC = struct HDC__*;

// A dialog procedure: TRUE when it handled the message.
using DLGPROC = BOOL (*)(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

constexpr WORD LOWORD(uintptr_t dwValue) { return static_cast<WORD>(dwValue & 0xFFFF); }
constexpr WORD HIWORD(uintptr_t dwValue) { return static_cast<WORD>((dwValue >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(unsigned wLow, unsigned wHigh) {
    return static_cast<WPARAM>((wLow & 0xFFFFu) | ((wHigh & 0xFFFFu) << 16));
}

// WM_COMMAND: wParam = MAKEWPARAM(control id, notification code),
// lParam = the control's window (0 for commands sent by code).
constexpr int GET_WM_COMMAND_ID(WPARAM wParam, LPARAM) { return static_cast<int16_t>(LOWORD(wParam)); }
constexpr WORD GET_WM_COMMAND_CMD(WPARAM wParam, LPARAM) { return HIWORD(wParam); }

struct POINT {
    int x, y;
};
struct RECT {
    int left, top, right, bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
};

// ---------------------------------------------------------------------------
// Messages. The values are this platform's own; what callers may rely on:
// every value below WM_USER belongs to the platform, WM_USER+1 and up belong
// to the dialog procedures.

enum : UINT {
    WM_DESTROY = 0x0001,
    WM_PAINT = 0x0004,
    WM_CLOSE = 0x0005,
    WM_QUIT = 0x0006,
    WM_KEYDOWN = 0x0010,     // queued keyboard input: wParam the key (a VK_ value or
    WM_KEYUP = 0x0011,       // a letter/digit's upper-case code), lParam internal
    WM_INITDIALOG = 0x0020,  // wParam: the first tab stop; lParam: the creation parameter
    WM_COMMAND = 0x0021,

    // Buttons and check boxes.
    BM_GETCHECK = 0x0100,
    BM_SETCHECK = 0x0101,  // wParam: BST_ value; sends no notification
    BM_CLICK = 0x0102,     // acts as a click by the user (also for a disabled button: nothing)

    // List boxes.
    LB_ADDSTRING = 0x0200,     // lParam: LPCSTR; returns the index (sorted lists: its place)
    LB_INSERTSTRING = 0x0201,  // wParam: index (-1 = end)
    LB_DELETESTRING = 0x0202,
    LB_RESETCONTENT = 0x0203,
    LB_GETCOUNT = 0x0204,
    LB_GETCURSEL = 0x0205,  // single: the selected item; extended: the caret item; LB_ERR if none
    LB_SETCURSEL = 0x0206,  // single selection only; wParam -1 clears; no notification
    LB_GETTEXT = 0x0207,    // wParam: index, lParam: LPSTR (LB_GETTEXTLEN+1 bytes); returns length
    LB_GETTEXTLEN = 0x0208,
    LB_FINDSTRING = 0x0209,  // wParam: start index (-1: whole list), lParam: prefix
    LB_FINDSTRINGEXACT = 0x020A,
    LB_GETSEL = 0x020B,       // wParam: index; >0 when selected
    LB_SETSEL = 0x020C,       // extended only: wParam TRUE/FALSE, lParam index (-1: all)
    LB_GETSELCOUNT = 0x020D,  // extended only
    LB_GETSELITEMS = 0x020E,  // extended only: wParam max count, lParam int* indexes ascending
    LB_SETCARETINDEX = 0x0210,
    LB_GETITEMDATA = 0x0212,  // wParam: index; the value set with the item (0 until set), LB_ERR if none
    LB_SETITEMDATA = 0x0213,  // wParam: index, lParam: any value kept with the item until it goes

    // Combo boxes (drop-down lists).
    CB_ADDSTRING = 0x0300,
    CB_RESETCONTENT = 0x0303,
    CB_GETCOUNT = 0x0304,
    CB_GETCURSEL = 0x0305,
    CB_SETCURSEL = 0x0306,  // no notification
    CB_GETLBTEXT = 0x0307,  // wParam: index, lParam: LPSTR (CB_GETLBTEXTLEN+1 bytes)
    CB_GETLBTEXTLEN = 0x0308,
    CB_FINDSTRINGEXACT = 0x030A,

    WM_USER = 0x0400,
};

// Notification codes carried in HIWORD(wParam) of WM_COMMAND. Sent for the
// user's actions only, never for changes the program makes through messages.
enum : WORD {
    BN_CLICKED = 0,  // a command sent by code with only an id counts as a click

    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
    LBN_SETFOCUS = 4,
    LBN_KILLFOCUS = 5,

    CBN_SELCHANGE = 1,  // a choice by the user, then CBN_SELENDOK
    CBN_SETFOCUS = 3,
    CBN_KILLFOCUS = 4,
    CBN_SELENDOK = 9,

    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,  // the user changed the text
};

enum : LRESULT {
    LB_ERR = -1,
    CB_OKAY = 0,
    CB_ERR = -1,
};

enum : UINT { BST_UNCHECKED = 0, BST_CHECKED = 1 };

// List and combo items are kept byte for byte, up to kDlgItemMax bytes (a
// longer text is cut), so a buffer of kDlgItemMax + 1 bytes always holds
// what LB_GETTEXT and CB_GETLBTEXT write. The bounded form below writes at
// most cchMax bytes (cut, NUL-ended) and returns the length written or LB_ERR.
inline constexpr std::size_t kDlgItemMax = 2047;
LRESULT DlgGetItemText(HWND hCtl, int nIndex, LPSTR lpszBuffer, std::size_t cchMax);

// Keys as carried by WM_KEYDOWN/WM_KEYUP (letters and digits: their
// upper-case ASCII code).
enum : UINT {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,  // Alt
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_DELETE = 0x2E,
    VK_F4 = 0x73,
    VK_OTHER = 0xFF,  // any other key
};

// Command ids with a fixed meaning: Enter with no default button sends IDOK,
// Escape sends IDCANCEL. MessageBox results.
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

// ---------------------------------------------------------------------------
// Window and control styles, used in templates.

enum : DWORD {
    // Windows and dialogs.
    WS_POPUP = 0x80000000u,
    WS_VISIBLE = 0x10000000u,
    WS_DISABLED = 0x08000000u,
    WS_CAPTION = 0x00C00000u,
    WS_BORDER = 0x00800000u,
    WS_VSCROLL = 0x00200000u,
    WS_HSCROLL = 0x00100000u,
    WS_SYSMENU = 0x00080000u,
    WS_THICKFRAME = 0x00040000u,  // resizable frame: the template's size is the smallest
    WS_GROUP = 0x00020000u,
    WS_TABSTOP = 0x00010000u,
    WS_MINIMIZEBOX = 0x00020000u,  // only on dialogs (shares WS_GROUP's bit, as that is only on controls)
    WS_MAXIMIZEBOX = 0x00010000u,  // only on dialogs (shares WS_TABSTOP's bit)
    DS_MODALFRAME = 0x00000080u,

    // Buttons (kind Button): one of the first four, low bits.
    BS_PUSHBUTTON = 0x0000u,
    BS_DEFPUSHBUTTON = 0x0001u,
    BS_AUTOCHECKBOX = 0x0003u,
    BS_GROUPBOX = 0x0007u,
    BS_TYPEMASK = 0x000Fu,

    // Statics (kind Static).
    SS_LEFT = 0x0000u,
    SS_CENTER = 0x0001u,
    SS_RIGHT = 0x0002u,
    SS_ALIGNMASK = 0x0003u,
    SS_NOPREFIX = 0x0080u,      // '&' shown as it is
    SS_PATHELLIPSIS = 0x8000u,  // one line; a text too long for it loses its middle to "…"

    // List boxes (kind ListBox).
    LBS_NOTIFY = 0x0001u,
    LBS_SORT = 0x0002u,
    LBS_NOINTEGRALHEIGHT = 0x0100u,
    LBS_EXTENDEDSEL = 0x0800u,

    // Combo boxes (kind ComboBox).
    CBS_DROPDOWNLIST = 0x0003u,
    CBS_SORT = 0x0100u,

    // Edits (kind Edit).
    ES_LEFT = 0x0000u,
    ES_AUTOHSCROLL = 0x0080u,
};

// ---------------------------------------------------------------------------
// Dialog templates, held as data. Positions and sizes are in dialog units:
// a horizontal unit is a quarter of the dialog font's average character
// width, a vertical unit an eighth of its height. Controls are listed in
// template order, which is also the tab order.

enum class CtlKind { Button, Static, Edit, ListBox, ComboBox };

// How a control follows a dialog with a resizable frame (WS_THICKFRAME) that
// is larger than its template: each edge moves by its share, in percent, of
// what the dialog has grown (left and right of the width, top and bottom of
// the height). 0 keeps the edge where the template puts it, 100 keeps its
// distance to the dialog's right or bottom edge; two controls side by side
// whose facing edges share one value keep their gap. The default stays put.
struct DLGANCHOR {
    unsigned char left = 0, top = 0, right = 0, bottom = 0;
};

struct DLGITEMTEMPLATE {
    int id;  // -1 for controls the program never addresses
    CtlKind kind;
    const char* text;  // nullptr or "" for none; '&' marks the mnemonic letter
    short x, y, cx, cy;
    DWORD style;
    DLGANCHOR anchor{};
};

struct DLGTEMPLATE {
    int id;  // the resource number passed to CreateDialog/DialogBox
    const char* caption;
    short x, y, cx, cy;
    DWORD style;
    const char* fontName;  // the template's font; the user's UI font is used in its stead
    int pointSize;
    std::span<const DLGITEMTEMPLATE> items;
};

// Makes a template known under its id (replacing one of the same id). The
// template and its items must outlive every dialog made from it.
void RegisterDialogTemplate(const DLGTEMPLATE* lpTemplate);
const DLGTEMPLATE* FindDialogTemplate(int nIDTemplate);

// ---------------------------------------------------------------------------
// Windows, dialogs and messages

// The program's instance (what WinMain receives).
HINSTANCE DlgGetInstance();

// Modeless dialog; shown at once when the template has WS_VISIBLE. Returns
// nullptr when the template is unknown. The *Param forms hand lParamInit to
// the procedure as WM_INITDIALOG's lParam (the others hand 0), so that a
// dialog gets its state at creation and keeps it in DWLP_USER.
HWND CreateDialog(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc);
HWND CreateDialogParam(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc, LPARAM lParamInit);
// Modal dialog: disables the owner, runs its own message loop until
// EndDialog, re-enables the owner, destroys the dialog and returns the
// EndDialog result; -1 when the template is unknown. A quit message posted
// while it runs ends it with 0 and stays pending for the outer loop.
int DialogBox(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc);
int DialogBoxParam(HINSTANCE hInst, int nIDTemplate, HWND hOwner, DLGPROC lpDialogFunc, LPARAM lParamInit);
// Modal: ends the dialog's loop with the result. Modeless: hides it (the
// dialog still exists; DestroyWindow removes it).
BOOL EndDialog(HWND hDlg, int nResult);
BOOL DestroyWindow(HWND hWnd);

// Per-dialog data: one pointer-sized slot (DWLP_USER) that the dialog
// procedure owns, 0 until it sets one (so also for any message that comes
// before WM_INITDIALOG). It stays readable through WM_DESTROY, the last
// message the procedure gets; once the dialog is gone, and for a control, an
// unknown handle or another index, Get gives 0 and Set changes nothing and
// gives 0. Set returns the value it replaced.
// GWLP_HINSTANCE reads the instance a dialog was created with (for a
// control, its dialog's), so that whoever has a window at hand opens dialogs
// with it; it cannot be set.
enum : int { GWLP_HINSTANCE = -6, DWLP_USER = 16 };
LONG_PTR SetWindowLongPtr(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtr(HWND hWnd, int nIndex);
inline HINSTANCE GetWindowInstance(HWND hWnd) {
    return reinterpret_cast<HINSTANCE>(GetWindowLongPtr(hWnd, GWLP_HINSTANCE));
}

BOOL IsWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
BOOL IsWindowEnabled(HWND hWnd);
// Disabling the control that has the focus leaves no control focused.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);  // returns TRUE when it was disabled before
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,  // a dialog without a resizable frame is shown as it is
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_RESTORE = 9
};
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsIconic(HWND hWnd);
BOOL IsZoomed(HWND hWnd);  // maximised

HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hCtl);
HWND GetParent(HWND hWnd);  // a control's dialog, or a dialog's owner
// Moves the keyboard focus (activating the control's window); the control
// reports it with its *_SETFOCUS notification. Returns the previous focus.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
// The dialog the user works in: the active window's, a message box or the
// file-save dialog counting as its owner's; nullptr while the user is in
// another program.
HWND GetActiveWindow();

// Synchronous: the dialog procedure runs nested in the caller. A message
// sent to a control is handled by the control.
LRESULT SendMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT SendDlgItemMessage(HWND hDlg, int nIDDlgItem, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Queued: handled when a message loop, a modal dialog or message box, or a
// network wait takes it from the queue. FALSE for a window that is gone.
BOOL PostMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Makes GetMessage return 0 (with wParam = nExitCode) once the queue is empty.
void PostQuitMessage(int nExitCode);

// Waits for the next queued message (any window when hWnd is nullptr; the
// range is not supported and must be 0, 0). Returns 0 for the quit message.
// Input, repaints and timers are handled while it waits.
BOOL GetMessage(MSG* lpMsg, HWND hWnd, UINT uMsgFilterMin, UINT uMsgFilterMax);
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };
// Handles pending input, then returns TRUE with a queued message if there is one.
BOOL PeekMessage(MSG* lpMsg, HWND hWnd, UINT uMsgFilterMin, UINT uMsgFilterMax, UINT uRemoveMsg);
// The dialog keyboard interface for messages to hDlg or its controls: Tab
// and Shift+Tab over the tab stops in template order, Alt with a mnemonic
// letter, Enter for the focused push button or else the default one (IDOK
// when there is none), Escape as the command IDCANCEL. A key never triggers a
// disabled control: Enter does nothing when the default button is disabled,
// Escape does nothing when the dialog has a disabled control 2. Returns TRUE
// when it took the message (it then needs no dispatch).
BOOL IsDialogMessage(HWND hDlg, MSG* lpMsg);
BOOL TranslateMessage(const MSG* lpMsg);  // keys already carry their text: nothing to do
// Runs the message: a posted message goes to the window's procedure, a key
// goes to the control it was meant for (without dialog keyboard handling).
LRESULT DispatchMessage(const MSG* lpMsg);

BOOL SetWindowText(HWND hWnd, LPCSTR lpszText);
int GetWindowText(HWND hWnd, LPSTR lpszBuffer, int cchMax);
int GetWindowTextLength(HWND hWnd);
BOOL SetDlgItemText(HWND hDlg, int nIDDlgItem, LPCSTR lpszText);
UINT GetDlgItemText(HWND hDlg, int nIDDlgItem, LPSTR lpszBuffer, int cchMax);
// Unsigned: the text must be decimal digits (blanks around them allowed) of
// a value up to 65535; signed: an optional '-' and -32768..32767. Anything
// else (empty, letters, out of range, a sign when unsigned) gives 0 and
// *lpTranslated = FALSE.
UINT GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);
BOOL SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);

// Painting, for WM_PAINT: BeginPaint gives a context on the window (nullptr
// outside a real repaint: drawing then does nothing).
HDC BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

// ---------------------------------------------------------------------------
// Icons and cursors

// An icon registered by name (see DlgRegisterIcon in dlgqt.h).
HICON LoadIcon(HINSTANCE hInst, LPCSTR lpszIconName);
BOOL DrawIcon(HDC hdc, int x, int y, HICON hIcon);
BOOL DestroyIcon(HICON hIcon);

enum : int { IDC_ARROW = 1, IDC_WAIT = 2 };
HCURSOR LoadCursor(HINSTANCE hInst, int nIDCursor);  // hInst nullptr: a system cursor
// Shows the cursor over every window of the program; returns the previous one.
HCURSOR SetCursor(HCURSOR hCursor);

// ---------------------------------------------------------------------------
// Message boxes

enum : UINT {
    MB_OK = 0x0000,
    MB_OKCANCEL = 0x0001,
    MB_YESNO = 0x0004,
    MB_RETRYCANCEL = 0x0005,
    MB_TYPEMASK = 0x000F,
    MB_ICONSTOP = 0x0010,
    MB_ICONQUESTION = 0x0020,
    MB_ICONEXCLAMATION = 0x0030,
    MB_ICONINFORMATION = 0x0040,
    MB_ICONMASK = 0x00F0,
};
// Modal: with an owner, the owner is disabled while it shows; without one,
// every window of the program is blocked (so no command can arrive under a
// box that a handler or a callback is waiting on). Posted messages are still
// dispatched. Returns IDOK, IDCANCEL, IDRETRY, IDYES or IDNO (closing the box
// gives IDCANCEL, or IDOK for an OK-only box, IDNO for Yes/No).
int MessageBox(HWND hOwner, LPCSTR lpszText, LPCSTR lpszCaption, UINT uType);

// ---------------------------------------------------------------------------
// File-save dialog

enum : DWORD {
    OFN_OVERWRITEPROMPT = 0x0002,
    OFN_HIDEREADONLY = 0x0004,
    OFN_NOCHANGEDIR = 0x0008,
};

struct OPENFILENAME {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;  // pairs of texts "name\0pattern\0", ended by an extra NUL; "*.*" matches every file
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based; 0 = the first
    LPSTR lpstrFile;     // in: the name offered; out: the full path chosen
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  // out (optional): the chosen name without its folder
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;  // nullptr: the current folder
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
};
// Returns TRUE with the full path in lpstrFile when the user chose a file
// (FALSE when cancelled or when the path does not fit nMaxFile). With
// OFN_OVERWRITEPROMPT an existing file must be confirmed first. Without
// OFN_NOCHANGEDIR the chosen folder becomes the current folder.
BOOL GetSaveFileName(OPENFILENAME* lpofn);
// The question GetSaveFileName asks before an existing file is replaced
// ("<path> already exists. Do you want to replace it?", Yes/No), for a
// program that asks it on its own; caption szTitle. TRUE on Yes.
BOOL DlgAskReplace(HWND hOwner, const char* szPath, const char* szTitle);

// ---------------------------------------------------------------------------
// Desktop notifications

// Sends one notification to the desktop's notification service on the
// session bus (app name, icon name, summary, body; the texts shown as plain
// text). Never waits for the service. TRUE when it was sent, FALSE when
// there is no session bus (then nothing shows).
BOOL DlgNotify(const char* szApp, const char* szIcon, const char* szSummary, const char* szBody);

// ---------------------------------------------------------------------------
// Callbacks: there are no instance thunks to make; the proc is returned as is.

template <class Proc>
inline Proc MakeProcInstance(Proc lpProc, HINSTANCE) {
    return lpProc;
}
template <class Proc>
inline void FreeProcInstance(const Proc&) {}

// ---------------------------------------------------------------------------
// Private profile files (read only)

// A file name without a folder is looked up in the program's folder inside
// the user's configuration folder ($XDG_CONFIG_HOME/NAME, by default
// ~/.config/NAME, NAME as DlgSetProfileFolderName gave it), matching the name
// regardless of case. Section and key names match regardless of case. With
// lpszEntry nullptr: the key names of the section, each ended by a NUL, the
// list ended by another NUL (cut to fit cbReturnBuffer, still double-NUL
// ended); with lpszSection nullptr: the section names in that form. Otherwise
// the value (blanks around it removed), cut to cbReturnBuffer-1 bytes, or
// lpszDefault when the file, section or key is missing. Returns the
// number of bytes written, the final NULs not counted.
int GetPrivateProfileString(LPCSTR lpszSection, LPCSTR lpszEntry, LPCSTR lpszDefault, LPSTR lpszReturnBuffer,
                            int cbReturnBuffer, LPCSTR lpszFilename);
// The value read as a decimal number (leading digits; a '-' allowed), or
// nDefault when the key is missing. 0 when the value does not begin with a
// number.
UINT GetPrivateProfileInt(LPCSTR lpszSection, LPCSTR lpszEntry, int nDefault, LPCSTR lpszFilename);
// Where a file name without a folder is looked for.
const char* DlgProfileFolder();
// The name of the program's own folder inside the user's configuration
// folder, set by the program at start-up. Until it is set (or with "" or
// nullptr), a file name without a folder is looked up in the configuration
// folder itself.
void DlgSetProfileFolderName(const char* szName);

// ---------------------------------------------------------------------------
// Bounded text helpers (more in textutil.h)

namespace dlg_detail {
template <class T, std::size_t N>
constexpr std::size_t ArraySize(T (&)[N]) {
    return N;
}
}  // namespace dlg_detail

// printf into a char array; the text is cut to fit and NUL-ended. Only
// arrays are accepted, so the size is always known.
#define wsprintf(buf, ...) (static_cast<int>(BoundedFormat((buf), ::dlg_detail::ArraySize(buf), __VA_ARGS__)))

// Splits a path: drive (always empty: the file system has none), folder
// with its final '/', base name, extension with its dot (the last dot of
// the name). Parts may be nullptr with size 0. Each part is cut to fit its
// buffer; returns FALSE when any part had to be cut.
BOOL _splitpath_s(const char* path, char* drive, std::size_t driveNumberOfElements, char* dir,
                  std::size_t dirNumberOfElements, char* fname, std::size_t nameNumberOfElements, char* ext,
                  std::size_t extNumberOfElements);
template <std::size_t A, std::size_t B, std::size_t C, std::size_t D>
inline BOOL _splitpath(const char* path, char (&drive)[A], char (&dir)[B], char (&fname)[C], char (&ext)[D]) {
    return _splitpath_s(path, drive, A, dir, B, fname, C, ext, D);
}
// Joins the parts: the drive with a ':' added when missing, the folder with a
// '/' added when missing, the base name, the extension with a '.' added when
// missing. Cut to fit; returns FALSE when it had to be cut.
BOOL _makepath_s(char* path, std::size_t sizeInCharacters, const char* drive, const char* dir, const char* fname,
                 const char* ext);
template <std::size_t N>
inline BOOL _makepath(char (&path)[N], const char* drive, const char* dir, const char* fname, const char* ext) {
    return _makepath_s(path, N, drive, dir, fname, ext);
}

// ---------------------------------------------------------------------------
// Program entry

using WINMAINPROC = int (*)(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);
// Creates the application object if there is none yet, loads Qt's own
// translations (DlgLoadQtTranslations(nullptr)), installs the interface's
// network blocking hook, calls lpfnWinMain and returns its result.
int DlgRunApplication(int& argc, char** argv, WINMAINPROC lpfnWinMain);
// Loads Qt's translations of its own texts for the user's locale from
// szFolder (nullptr: where Qt's are installed), replacing any loaded before.
// FALSE when there are none for that locale: Qt's texts are then English.
BOOL DlgLoadQtTranslations(const char* szFolder);
