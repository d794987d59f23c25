// Start-up, the message loop and shutdown.
#include <csignal>

#include "browser.h"
#include "fsp.h"
#include "keldar.h"
#include "printdebug.h"

int WinMain(HINSTANCE hInstance, HINSTANCE /*hPrevInstance*/, LPSTR /*lpszCmdLine*/, int /*nCmdShow*/) {
    // A write past the file-size limit then fails like one to a full disk,
    // and the download reports it, instead of the program being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    RegisterKeldarResources();
    DlgSetProfileFolderName(szConfigFolder);

    // Set once FSP_Init has succeeded: only then does shutdown call FSP_Done.
    int16_t bNetInited = 0;
    if (!FSP_Init()) {
        MessageBox(nullptr, "Unable to initialise network!", szAppName, MB_OK);
        return 0;
    }
    bNetInited = 1;

    // The browser's state is the program's: it outlives the browser's window.
    BROWSER_STATE browser;
    HWND hWndBrowser =
        CreateDialogParam(hInstance, IDD_BROWSER, nullptr, InteractDlgProc, reinterpret_cast<LPARAM>(&browser));
    MSG msg{};
    if (hWndBrowser) {
        while (GetMessage(&msg, nullptr, 0, 0)) {
            if (!IsDialogMessage(hWndBrowser, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
    } else {
        _PRINTDEBUG("WinMain: Unable to create the browser!\n");
    }

    if (bNetInited) {
        FSP_Done(browser.sHost);
        browser.sHost = INVALID_SOCKET;  // closed now
    }
    if (IsWindow(hWndBrowser)) DestroyWindow(hWndBrowser);
    ResetBrowserState(browser);  // the tree
    return static_cast<int>(static_cast<intptr_t>(msg.wParam));
}
