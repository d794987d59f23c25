// Program-wide state and entry points of the Keldar user interface. The
// browser, host selection and port search each keep their own state with
// their window, handed to them at creation; what several of them share is
// declared here.
#pragma once

#include <cstdint>

#include "dlgplatform.h"
#include "fsp.h"
#include "netlib.h"

// Dialog templates and the icon.
inline constexpr int IDD_BROWSER = 102;
inline constexpr int IDD_SELECTHOST = 103;
inline constexpr int IDD_SEARCHPORTS = 105;
inline constexpr int IDD_ABOUT = 106;
inline constexpr const char* szIconName = "Interact";

// The local UDP port asked of FSP_Connect by the browser and the port search
// (the next free one above it is taken when it is busy).
inline constexpr uint16_t MY_PORT = 1230;

// Caption of every message box.
extern const char szAppName[];
// The program's folder in the user's configuration folder: the host list
// KELDAR.INI is read from there.
inline constexpr const char* szConfigFolder = "keldar";

// The state file's key for the site of the last connection whose root
// listing arrived (as szHostName holds it; empty after a typed host): the
// host dialog offers that site first.
inline constexpr const char* szLastSiteKey = "LastSite";

// The chosen server: the host dialog's answer. Whoever opens the host dialog
// keeps one (the browser, in its BROWSER_STATE) and hands it over as
// DialogBoxParam's lParam; the host dialog hands it on to the port search the
// same way. Both fill it in place, so what they do not set stays as the last
// choice left it: the site name when no site is chosen, the host a search
// read even when the host dialog is cancelled.
struct HOST_CHOICE {
    char szHost[60] = "";      // host name or dotted address, as typed
    char szHostName[60] = "";  // the site's name, or empty
    uint16_t nHostPort = 0;
    // The preferred reply block the server is asked for: the site's
    // BlockSize, or FSP_AUTO_BLOCK to find the largest the server and the
    // path carry.
    uint16_t wBlockSize = FSP_AUTO_BLOCK;
};

// Makes the templates 102, 103, 105, 106 and the icon "Interact" known to
// the dialog platform (WinMain does it; tests that build dialogs directly
// call it themselves). Safe to call more than once.
void RegisterKeldarResources();

// Dialog procedures.
BOOL InteractDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL AboutDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
// The host dialog and the port search take their HOST_CHOICE as the lParam
// of WM_INITDIALOG and keep it, with the rest of their state, with their
// window (DWLP_USER).
BOOL SelectHostDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SearchPortsProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The program: start-up, the message loop and shutdown. Returns the exit code.
// The network is started (FSP_Init) and stopped (FSP_Done) inside it.
int WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpszCmdLine, int nCmdShow);
