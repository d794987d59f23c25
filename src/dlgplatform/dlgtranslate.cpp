// Qt's own texts (the file-save dialog's buttons and labels, standard
// buttons) in the user's language. The program's own texts never pass
// through a translator, so they stay as they are.
#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <memory>

#include "dlgplatform.h"
#include "printdebug.h"

namespace {
std::unique_ptr<QTranslator> g_translator;
}  // namespace

BOOL DlgLoadQtTranslations(const char* szFolder) {
    if (!QCoreApplication::instance()) return FALSE;
    if (g_translator) {
        QCoreApplication::removeTranslator(g_translator.get());
        g_translator.reset();
    }
    const QString folder =
        szFolder ? QString::fromLocal8Bit(szFolder) : QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    // Tries each of the user's languages in turn (de_DE, then de, ...).
    if (!translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        // English, Qt's own language, needs no file; any other is worth a line.
        if (QLocale::system().language() != QLocale::English && QLocale::system().language() != QLocale::C)
            _PRINTDEBUG("DlgLoadQtTranslations: No Qt translations for '%s' in '%s'\n",
                        qPrintable(QLocale::system().name()), qPrintable(folder));
        return FALSE;
    }
    if (!QCoreApplication::installTranslator(translator.get())) return FALSE;
    g_translator = std::move(translator);
    return TRUE;
}
