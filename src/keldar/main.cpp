// The executable: the command line, then the application object around the
// program's WinMain.
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QStringList>

#include <cstdio>
#include <optional>

#include "downloadfolder.h"
#include "keldar.h"
#include "keldar_version.h"
#include "printdebug.h"

namespace {

const char kHelp[] =
    "Usage: keldar [OPTION]...\n"
    "Browse an FSP server (File Service Protocol over UDP) and download files\n"
    "from it. A partly downloaded file is continued from where it stopped.\n"
    "\n"
    "  -d, --download-folder DIR  download into DIR (made when it is missing);\n"
    "                             @downloads: your Downloads folder\n"
    "      --debug                write debug lines to standard error (so does\n"
    "                             KELDAR_DEBUG=1 in the environment)\n"
    "  -h, --help                 show this text and exit\n"
    "  -V, --version              show the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME, -display DISPLAY and -style NAME,\n"
    "are passed on to Qt.\n"
    "\n"
    "The host list is read from $XDG_CONFIG_HOME/keldar/KELDAR.INI (by default\n"
    "~/.config/keldar/KELDAR.INI); Keldar never writes it. Downloads go into the\n"
    "current folder or the one -d names (from the desktop menu: the Downloads\n"
    "folder), or into the folder chosen in \"Save File As...\" when \"Prompt\n"
    "before saving\" is ticked. Debug lines go nowhere unless --debug asks.\n"
    "\n"
    "Exit status: 0 when the window is closed, 2 for a bad command line or a\n"
    "download folder that cannot be used.\n"
    "See keldar(1) for the host list's format, resume and the known limits.\n";

// Options that QGuiApplication, QApplication and the X11 platform plugin take
// out of argv themselves. They are known here only so that the command line can
// be checked before the application object exists: --help, --version and a bad
// option must not need a display.
const char* const kQtValueOptions[] = {
    "platform",
    "platformpluginpath",
    "platformtheme",
    "plugin",
    "qwindowgeometry",
    "geometry",
    "qwindowtitle",
    "title",
    "qwindowicon",
    "icon",
    "session",
    "qmljsdebugger",
    "display",
    "name",
    "visual",
    "ncols",
    "cmap",
    "style",
    "stylesheet",
};
const char* const kQtFlagOptions[] = {"reverse", "widgetcount", "testability", "sync", "nograb", "dograb"};

// The exit code when the command line is all that is to be done, nothing when
// the program is to run.
std::optional<int> HandleCommandLine(int argc, char** argv) {
    QCommandLineParser parser;
    // Qt's options are single-dash words ("-platform offscreen").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption version(QStringList{"V", "version"});
    const QCommandLineOption folder(QStringList{"d", "download-folder"}, {}, "DIR");
    const QCommandLineOption debug(QStringList{"debug"});
    parser.addOption(help);
    parser.addOption(debug);
    parser.addOption(version);
    parser.addOption(folder);
    for (const char* szName : kQtValueOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(szName), {}, "value"));
    for (const char* szName : kQtFlagOptions) parser.addOption(QCommandLineOption(QString::fromLatin1(szName)));

    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (!parser.parse(args)) {
        QString szProblem = parser.errorText();
        if (!parser.unknownOptionNames().isEmpty()) {
            // Name the option as it was typed, dashes and all.
            const QString szName = parser.unknownOptionNames().first();
            for (const QString& szArg : args.mid(1)) {
                QString szBare = szArg.section('=', 0, 0);
                while (szBare.startsWith('-')) szBare.remove(0, 1);
                if (szArg.startsWith('-') && szBare == szName) {
                    szProblem = "unknown option '" + szArg.section('=', 0, 0) + "'";
                    break;
                }
            }
        }
        std::fprintf(stderr, "keldar: %s\nTry 'keldar --help'.\n", qPrintable(szProblem));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("keldar %s\n", KELDAR_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "keldar: unexpected argument '%s'\nTry 'keldar --help'.\n",
                     qPrintable(parser.positionalArguments().first()));
        return 2;
    }
    if (parser.isSet(debug)) SetDebugToStderr(true);
    if (parser.isSet(folder)) {
        std::string szProblem;
        if (!EnterDownloadFolder(parser.values(folder).constLast().toLocal8Bit().toStdString(), &szProblem)) {
            std::fprintf(stderr, "keldar: %s\n", szProblem.c_str());
            return 2;
        }
    } else {
        DownloadIntoCurrentFolder();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (std::optional<int> code = HandleCommandLine(argc, argv)) return *code;
    // Desktops match the windows and notifications to the desktop entry by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(KELDAR_APP_ID));
    return DlgRunApplication(argc, argv, WinMain);
}
