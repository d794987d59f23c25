// Program entry: the application object and the blocking hook around WinMain.
#include <QApplication>

#include <memory>
#include <string>

#include "dlghook.h"
#include "dlgprivate.h"

// Runs lpfnWinMain under a QApplication, made here only if none exists yet and then destroyed on
// return; the arguments after the program name are joined with single blanks, unquoted, and the
// earlier blocking hook is put back afterwards.
int DlgRunApplication(int& argc, char** argv, WINMAINPROC lpfnWinMain) {
    std::unique_ptr<QApplication> app;
    if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(argc, argv);
    dlgi::EnsureInit();
    DlgLoadQtTranslations(nullptr);
    NetBlockingHook* old = NET_SetBlockingHook(&DlgGetBlockingHook());
    std::string cmdLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) cmdLine += ' ';
        cmdLine += argv[i];
    }
    int code = lpfnWinMain(DlgGetInstance(), nullptr, cmdLine.data(), SW_SHOWNORMAL);
    NET_SetBlockingHook(old);
    return code;
}
