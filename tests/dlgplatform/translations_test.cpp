// Qt's own texts in the user's language: run with LANG=de_DE.UTF-8 (main sets
// it, whatever the caller's locale), the real file-save dialog and a real message box show German
// buttons once Qt's translations are loaded, English without them, and the
// program's own texts (titles, the filter's name, a box's text) stay as given.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dlgplatform.h"
#include "sandbox.h"

namespace {

struct Shown {
    std::string title;
    std::vector<std::string> buttons;  // without their '&'
    std::string text;                  // a message box's text; the file dialog's first filter
};

std::string Plain(const QString& s) {
    QString t = s;
    t.remove('&');
    return t.toStdString();
}

// Runs `open` and reads the first Qt dialog of type T that shows, then closes
// it with its escape key's answer.
template <class T>
Shown Read(const std::function<void()>& open) {
    Shown seen;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* d = qobject_cast<T*>(w);
            if (!d || !d->isVisible()) continue;
            poll.stop();
            seen.title = d->windowTitle().toStdString();
            for (QAbstractButton* b : d->template findChildren<QAbstractButton*>())
                if (qobject_cast<QDialogButtonBox*>(b->parentWidget())) seen.buttons.push_back(Plain(b->text()));
            std::sort(seen.buttons.begin(), seen.buttons.end());
            if constexpr (std::is_same_v<T, QMessageBox>)
                seen.text = d->text().toStdString();
            else
                seen.text = d->nameFilters().value(0).toStdString();
            d->reject();
            return;
        }
    });
    poll.start(10);
    open();
    return seen;
}

Shown SaveDialog() {
    return Read<QFileDialog>([] {
        char szFile[2048] = "README";
        OPENFILENAME ofn{};
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = "All files (*.*)\0*.*\0";
        ofn.lpstrFile = szFile;
        ofn.nMaxFile = sizeof szFile;
        ofn.lpstrTitle = "Save File As...";
        ofn.Flags = OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
        EXPECT_FALSE(GetSaveFileName(&ofn));  // cancelled
    });
}

Shown YesNoBox() {
    return Read<QMessageBox>([] { MessageBox(nullptr, "Replace 'README'?", "Keldar", MB_YESNO); });
}

const std::vector<std::string> kGermanSave{"Abbrechen", "Speichern"};
const std::vector<std::string> kEnglishSave{"Cancel", "Save"};

bool GermanInstalled() {
    return std::filesystem::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString() + "/qtbase_de.qm");
}

// What the program itself does at start: DlgRunApplication loads them.
int g_runs = 0;
Shown g_fromProgram;
int ProgramMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    ++g_runs;
    g_fromProgram = SaveDialog();
    return 0;
}

TEST(QtTranslations, TheProgramsStartShowsQtsTextsInTheUsersLanguage) {
    ASSERT_TRUE(GermanInstalled()) << "qtbase_de.qm is missing: install qt6-translations-l10n (scripts/deps.sh does)";
    int argc = 1;
    char name[] = "keldar";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(DlgRunApplication(argc, argv, ProgramMain), 0);
    ASSERT_EQ(g_runs, 1);
    EXPECT_EQ(g_fromProgram.buttons, kGermanSave);
    // Ours: the title and the filter's name.
    EXPECT_EQ(g_fromProgram.title, "Save File As...");
    EXPECT_EQ(g_fromProgram.text, "All files (*.*) (*)");
}

TEST(QtTranslations, GermanWithThemEnglishWithout) {
    ASSERT_TRUE(GermanInstalled()) << "qtbase_de.qm is missing: install qt6-translations-l10n (scripts/deps.sh does)";
    testsupport::Sandbox empty("no-translations");
    struct Case {
        const char* folder;  // nullptr: Qt's own
        BOOL loaded;
        std::vector<std::string> save, box;
    };
    // Loading again replaces what was loaded: German, English, German again.
    const Case cases[] = {
        {nullptr, TRUE, kGermanSave, {"Ja", "Nein"}},
        {empty.Path().c_str(), FALSE, kEnglishSave, {"No", "Yes"}},
        {nullptr, TRUE, kGermanSave, {"Ja", "Nein"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : "Qt's translations");
        EXPECT_EQ(DlgLoadQtTranslations(c.folder), c.loaded);
        const Shown save = SaveDialog();
        EXPECT_EQ(save.buttons, c.save);
        EXPECT_EQ(save.title, "Save File As...");
        const Shown box = YesNoBox();
        EXPECT_EQ(box.buttons, c.box);
        EXPECT_EQ(box.title, "Keldar");
        EXPECT_EQ(box.text, "Replace 'README'?");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A German user; LANGUAGE, LC_ALL and LC_MESSAGES would override LANG.
    setenv("LANG", "de_DE.UTF-8", 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
