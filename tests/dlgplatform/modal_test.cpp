// Modal loops: DialogBox, message boxes (scripted and real) and the
// file-save dialog (scripted and real).
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "dlg_fixture.h"
#include "dlgintercept.h"
#include "sandbox.h"

using namespace dlgfix;
namespace fs = std::filesystem;

namespace {

constexpr int kOwnerTmpl = 9201, kModalTmpl = 9202;
constexpr int kOwnerButton = 301, kModalEdit = 302;

const DLGITEMTEMPLATE kOwnerItems[] = {
    {kOwnerButton, CtlKind::Button, "&Go", 4, 4, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
};
// WS_VISIBLE matters here: CreateDialog shows a modeless dialog only if its template asks for it,
// and EndDialogHidesAModelessDialog starts from a visible owner. kModal leaves the style out
// because DialogBox shows its dialog itself.
const DLGTEMPLATE kOwner{
    kOwnerTmpl,      "Owner", 0,          0, 100, 40, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
    "MS Sans Serif", 8,       kOwnerItems};
// The button roles drive the keyboard steps: Enter in the edit presses the BS_DEFPUSHBUTTON, here
// IDOK, and Escape arrives as the IDCANCEL command.
const DLGITEMTEMPLATE kModalItems[] = {
    {kModalEdit, CtlKind::Edit, "", 4, 4, 60, 12, WS_BORDER | WS_TABSTOP},
    {IDOK, CtlKind::Button, "OK", 4, 20, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDCANCEL, CtlKind::Button, "Cancel", 50, 20, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
};
const DLGTEMPLATE kModal{kModalTmpl,      "Modal", 0,          0, 100, 40, WS_POPUP | WS_CAPTION | WS_SYSMENU,
                         "MS Sans Serif", 8,       kModalItems};

// A modal dialog that ends with 10 + the command id of OK or Cancel.
BOOL ModalProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    // The result of TestProc is dropped, so what the dialog manager gets back is decided by the
    // lines below alone.
    TestProc(h, m, wp, lp);
    // TRUE leaves the initial focus to the dialog manager.
    if (m == WM_INITDIALOG) return TRUE;
    if (m == WM_COMMAND && (GET_WM_COMMAND_ID(wp, lp) == IDOK || GET_WM_COMMAND_ID(wp, lp) == IDCANCEL)) {
        // The offset keeps the results apart from the bare command ids and from the values
        // DialogBox returns by itself: IDOK (1) gives 11 and IDCANCEL (2) gives 12, while a quit
        // gives 0 and an unknown template -1.
        EndDialog(h, 10 + GET_WM_COMMAND_ID(wp, lp));
        return TRUE;
    }
    return FALSE;
}

// Runs fn as soon as the next loop (a modal one) handles events.
void Soon(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }

// Fixture with a visible modeless owner dialog and a registered modal template. Tests queue their
// user actions with Soon before they make the blocking call, because that call returns only once
// its loop has ended.
class Modal : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        // Both templates have to be registered before a dialog is created from their ids;
        // CreateDialog below already looks up kOwnerTmpl.
        RegisterDialogTemplate(&kOwner);
        RegisterDialogTemplate(&kModal);
        owner = CreateDialog(DlgGetInstance(), kOwnerTmpl, nullptr, TestProc);
        ASSERT_NE(owner, nullptr);
        // Let the messages caused by creation run first, then drop them from the log, so that a
        // test starts with a settled owner and an empty record.
        dlgtest::Pump(owner);
        ClearLog();
    }
    HWND owner = nullptr;
};

TEST_F(Modal, DialogBoxRunsItsOwnLoopWithTheOwnerDisabled) {
    bool ownerEnabledInside = true, ownerClickSeen = false, postedRan = false;
    HWND inner = nullptr;
    Handler() = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (h == owner && m == WM_COMMAND) ownerClickSeen = true;
        if (h == owner && m == WM_USER + 9) postedRan = true;
        return FALSE;
    };
    // Queued before DialogBox and run inside its loop. The locals captured by reference are still
    // alive then, since DialogBox blocks this function.
    Soon([&] {
        inner = dlgtest::ActiveModalDialog();
        ownerEnabledInside = IsWindowEnabled(owner);
        Click(owner, kOwnerButton);             // refused: the owner is disabled
        PostMessage(owner, WM_USER + 9, 0, 0);  // but posted messages still run
        // A nested wait within the modal loop. If the message never arrives the wait gives up at
        // its limit, the dialog is still closed below, and the failure shows up in the check of
        // postedRan.
        dlgtest::PumpUntil([&] { return postedRan; }, 2000);
        // The user types and presses Enter in the modal dialog.
        SetFocus(GetDlgItem(inner, kModalEdit));
        QTest::keyClicks(DlgItemWidget(inner, kModalEdit), "42");
        QTest::keyClick(DlgItemWidget(inner, kModalEdit), Qt::Key_Return);
    });
    // Return in the edit presses OK, ModalProc ends the dialog with 10 + 1, and 11 comes back
    // here.
    int r = DialogBox(DlgGetInstance(), kModalTmpl, owner, ModalProc);
    EXPECT_EQ(r, 10 + IDOK);
    EXPECT_NE(inner, nullptr);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_FALSE(ownerClickSeen);
    EXPECT_TRUE(postedRan);
    // The owner must be usable again by the time DialogBox returns, not at some later turn of the
    // event loop.
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(inner));  // the modal dialog is gone
    // Escape in a modal dialog is its Cancel.
    Soon([] { QTest::keyClick(DlgWidget(dlgtest::ActiveModalDialog())->focusWidget(), Qt::Key_Escape); });
    EXPECT_EQ(DialogBox(DlgGetInstance(), kModalTmpl, owner, ModalProc), 10 + IDCANCEL);
    // No closing action is queued for this call: an id without a template must fail at once,
    // without entering a loop.
    EXPECT_EQ(DialogBox(DlgGetInstance(), 424242, owner, ModalProc), -1);
}

TEST_F(Modal, AQuitPostedInsideEndsTheModalLoopAndStaysPending) {
    Soon([] { PostQuitMessage(7); });
    // ModalProc never calls EndDialog here, so the quit alone ends the loop, and the result is 0
    // rather than 11 or 12.
    EXPECT_EQ(DialogBox(DlgGetInstance(), kModalTmpl, owner, ModalProc), 0);
    ASSERT_TRUE(dlgtest::PendingQuit().has_value());
    // PendingQuit only looks at the quit and does not take it, which is why it can be read twice
    // and GetMessage still finds it.
    EXPECT_EQ(*dlgtest::PendingQuit(), 7);
    MSG m{};
    // GetMessage returns FALSE for WM_QUIT and hands over the exit code in wParam; this is how an
    // outer loop learns that it must end too.
    EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(static_cast<int>(m.wParam), 7);
}

TEST_F(Modal, EndDialogHidesAModelessDialog) {
    EXPECT_TRUE(IsWindowVisible(owner));
    EXPECT_TRUE(EndDialog(owner, 3));
    // Outside a modal loop EndDialog has no caller to give the 3 to. It hides the window, but the
    // handle stays valid because nothing has destroyed it.
    EXPECT_TRUE(IsWindow(owner));
    EXPECT_FALSE(IsWindowVisible(owner));
}

TEST_F(Modal, SendIsNestedAndPostIsQueued) {
    std::vector<std::string> order;
    Handler() = [&](HWND h, UINT m, WPARAM wp, LPARAM) {
        if (m == WM_USER + 1) {
            order.push_back("sent " + std::to_string(wp));
            PostMessage(h, WM_USER + 2, wp, 0);
            // Limits the nesting to one level: the message with wParam 1 sends one with 2, and
            // that one sends nothing further.
            if (wp == 1) SendMessage(h, WM_USER + 1, 2, 0);
            order.push_back("sent " + std::to_string(wp) + " done");
            return TRUE;
        }
        if (m == WM_USER + 2) order.push_back("posted " + std::to_string(wp));
        return FALSE;
    };
    EXPECT_EQ(SendMessage(owner, WM_USER + 1, 1, 0), TRUE);
    // Marks the moment SendMessage has returned. Entries after it can only come from the queue,
    // which is emptied by the Pump below.
    order.push_back("returned");
    dlgtest::Pump(owner);
    // Send 1 runs into send 2, which finishes first. The posts were queued as 1 and then 2, so
    // they run in that order, after both sends are complete.
    EXPECT_EQ(order, (std::vector<std::string>{"sent 1", "sent 2", "sent 2 done", "sent 1 done", "returned", "posted 1",
                                               "posted 2"}));
}

// ---------------------------------------------------------------------------

TEST_F(Modal, ScriptedBoxesAnswerByTextAndRecordWhatWasShown) {
    bool ranInside = false, ownerDisabledInside = false;
    // The boxes are scripted in the opposite order to the one they are shown in: an answer is
    // found by its text, not by its position. The callback runs while the box counts as open, so
    // it can observe the blocked owner.
    dlgtest::ExpectMessageBox("Retry?", IDRETRY, [&] {
        ranInside = true;
        ownerDisabledInside = !IsWindowEnabled(owner);  // a box without owner blocks every dialog
    });
    dlgtest::ExpectMessageBox("Go on?", IDCANCEL);
    EXPECT_EQ(MessageBox(owner, "Go on?", "Keldar", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    EXPECT_EQ(MessageBox(nullptr, "Retry?", "Keldar", MB_RETRYCANCEL | MB_ICONSTOP), IDRETRY);
    EXPECT_TRUE(ranInside);
    EXPECT_TRUE(ownerDisabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Records are kept in the order shown, so "Go on?" is entry 0 although it was scripted second.
    ASSERT_EQ(dlgtest::Boxes().size(), 2u);
    EXPECT_EQ(dlgtest::Boxes()[0].owner, owner);
    EXPECT_EQ(dlgtest::Boxes()[0].caption, "Keldar");
    EXPECT_EQ(dlgtest::Boxes()[0].type, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
    EXPECT_EQ(dlgtest::Boxes()[1].owner, nullptr);
    EXPECT_TRUE(dlgtest::Unexpected().empty());
}

TEST_F(Modal, AnUnexpectedBoxIsRecordedAndAnsweredAsCancelled) {
    std::vector<std::string> failures;
    // Collects the reports in a local vector, so that the misses provoked below do not fail the
    // test themselves.
    dlgtest::SetFailureHandler([&](const std::string& s) { failures.push_back(s); });
    EXPECT_EQ(MessageBox(owner, "Surprise", "Keldar", MB_OKCANCEL), IDCANCEL);
    // A box with only an OK button cannot be answered with Cancel, so the fallback is IDOK.
    EXPECT_EQ(MessageBox(owner, "Surprise", "Keldar", MB_OK), IDOK);
    EXPECT_EQ(MessageBox(owner, "Surprise", "Keldar", MB_RETRYCANCEL), IDCANCEL);
    // A scripted answer the box has no button for is refused as well.
    dlgtest::ExpectMessageBox("Only OK", IDRETRY);
    EXPECT_EQ(MessageBox(owner, "Only OK", "Keldar", MB_OK), IDOK);
    // Three boxes without a script and one with an impossible answer make four.
    EXPECT_EQ(failures.size(), 4u);
    EXPECT_EQ(dlgtest::Unexpected().size(), 4u);
    // The earlier handler refers to the local vector and must not stay installed once this test
    // returns. From here on an unexpected box is a test failure again.
    dlgtest::SetFailureHandler([](const std::string& what) { ADD_FAILURE() << what; });
}

// An interceptor of the program's own: it sees each box first, owned by the
// dialog even when a control was named; nullopt lets the real box show.
// Scripted mode puts it back when it ends.
TEST_F(Modal, AnInstalledInterceptorAnswersBoxesOrLetsThemShow) {
    struct Recorder final : DlgBoxInterceptor {
        std::optional<int> answer;
        std::vector<std::pair<HWND, std::string>> boxes;
        std::optional<int> OnMessageBox(HWND o, const char* text, const char*, UINT) override {
            boxes.emplace_back(o, text);
            return answer;
        }
        std::optional<DlgSaveAnswer> OnSaveFile(const OPENFILENAME*, const std::string&) override {
            return DlgSaveAnswer{true, "/nowhere/picked.txt"};
        }
    } rec;
    // Declared after rec and therefore destroyed before it, so the installed pointer never
    // outlives the recorder, even when an ASSERT leaves the test early.
    struct Uninstall {
        ~Uninstall() { DlgSetBoxInterceptor(nullptr); }
    } uninstall;
    // Tests start in scripted mode. It has to end first, so that the interceptor installed next is
    // the one consulted.
    dlgtest::EndScript();
    // The setter returns the interceptor it replaces; nullptr shows that none was left installed.
    ASSERT_EQ(DlgSetBoxInterceptor(&rec), nullptr);

    rec.answer = IDYES;
    EXPECT_EQ(MessageBox(GetDlgItem(owner, kOwnerButton), "Sure?", "Keldar", MB_YESNO), IDYES);
    char file[64] = "offered.txt";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.Flags = OFN_NOCHANGEDIR;
    EXPECT_EQ(GetSaveFileName(&ofn), TRUE);
    EXPECT_STREQ(file, "/nowhere/picked.txt");
    // The offset is where the file name starts in the returned path: "/nowhere/" has 9 characters,
    // so index 9 is the "p" of "picked.txt".
    EXPECT_EQ(ofn.nFileOffset, 9);

    // Scripted mode takes precedence over rec while it lasts, so "Scripted" is absent from
    // rec.boxes in the comparison further down.
    dlgtest::BeginScript();
    dlgtest::ExpectMessageBox("Scripted", IDOK);
    EXPECT_EQ(MessageBox(owner, "Scripted", "Keldar", MB_OK), IDOK);
    dlgtest::EndScript();

    rec.answer = std::nullopt;
    bool shown = false;
    Soon([&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown = true;
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBox(owner, "Shown?", "Keldar", MB_YESNO), IDNO);
    EXPECT_TRUE(shown);
    using Box = std::pair<HWND, std::string>;
    // The first box was opened with the button as its owner, yet the recorded handle is that of
    // the dialog.
    EXPECT_EQ(rec.boxes, (std::vector<Box>{{owner, "Sure?"}, {owner, "Shown?"}}));

    // Getting &rec back proves that EndScript restored it after the scripted part.
    EXPECT_EQ(DlgSetBoxInterceptor(nullptr), &rec);
    dlgtest::BeginScript();
}

TEST_F(Modal, RealBoxWithoutOwnerBlocksEveryWindowAndReturnsTheButton) {
    dlgtest::EndScript();
    QMessageBox* seen = nullptr;
    Qt::WindowModality modality = Qt::NonModal;
    bool ownerClickSeen = false;
    Handler() = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (h == owner && m == WM_COMMAND) ownerClickSeen = true;
        return FALSE;
    };
    Soon([&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen) return;
        modality = seen->windowModality();
        // Tried while the box is up. The click must not reach the owner as a WM_COMMAND, although
        // the box does not name it as its owner.
        Click(owner, kOwnerButton);
        QTest::mouseClick(seen->button(QMessageBox::Retry), Qt::LeftButton);
    });
    EXPECT_EQ(MessageBox(nullptr, "A timeout has occured", "Keldar", MB_RETRYCANCEL | MB_ICONSTOP), IDRETRY);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_FALSE(ownerClickSeen);

    // With an owner: only the owner is blocked; Escape gives Cancel.
    Soon([&] {
        seen = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!seen) return;
        modality = seen->windowModality();
        EXPECT_EQ(seen->text(), QStringLiteral("Unable to connect"));
        EXPECT_EQ(seen->windowTitle(), QStringLiteral("Keldar"));
        EXPECT_EQ(seen->icon(), QMessageBox::Warning);
        QTest::keyClick(seen, Qt::Key_Escape);
    });
    EXPECT_EQ(MessageBox(owner, "Unable to connect", "Keldar", MB_OKCANCEL | MB_ICONEXCLAMATION), IDCANCEL);
    EXPECT_EQ(modality, Qt::WindowModal);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // Returns to scripted mode, the state the test was started in.
    dlgtest::BeginScript();
}

// ---------------------------------------------------------------------------

class SaveFile : public Modal {
protected:
    // The working folder becomes the sandbox, so relative names such as "README" resolve there.
    // The subfolder "other" gives tests a second place to save to.
    void SetUp() override {
        Modal::SetUp();
        fs::create_directory(dir / "other");
        inDir.emplace(dir);
    }
    void TearDown() override {
        // Leave the folder before the sandbox member goes away with the fixture object.
        inDir.reset();
        Modal::TearDown();
    }
    // The structure stores the pointer to the caller's buffer, which is both input and output: it
    // holds the offered name before the call and the full path after it. The buffer must therefore
    // outlive the structure.
    OPENFILENAME Ofn(char* file, DWORD cap, DWORD flags) {
        OPENFILENAME o{};
        o.lStructSize = sizeof o;
        o.hwndOwner = owner;
        o.lpstrFilter = kFilter;
        o.lpstrFile = file;
        o.nMaxFile = cap;
        o.lpstrTitle = "Save File As...";
        o.Flags = flags;
        return o;
    }
    // Pairs of display name and pattern, each string ended by a NUL, with an empty string closing
    // the list. It is static, so the pointer stored in OPENFILENAME stays valid.
    static constexpr char kFilter[] = "All files (*.*)\0*.*\0\0";
    // Member order counts: dir is initialised from sandbox, and inDir, declared last, is destroyed
    // first.
    testsupport::Sandbox sandbox{"dlgsave"};
    const fs::path dir = sandbox.Path();
    std::optional<testsupport::CurrentFolder> inDir;
};

TEST_F(SaveFile, OffersTheNameInTheCurrentFolderAndReturnsTheFullPath) {
    char file[2048] = "README";
    OPENFILENAME o = Ofn(file, sizeof file, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    dlgtest::ExpectSaveFile((dir / "other" / "readme.txt").string());
    ASSERT_TRUE(GetSaveFileName(&o));
    EXPECT_EQ(std::string(file), (dir / "other" / "readme.txt").string());
    ASSERT_EQ(dlgtest::FileDialogs().size(), 1u);
    const auto& rec = dlgtest::FileDialogs()[0];
    EXPECT_EQ(rec.title, "Save File As...");
    EXPECT_EQ(rec.offeredName, "README");
    EXPECT_EQ(rec.folder, dir.string());
    EXPECT_EQ(rec.filterNames, (std::vector<std::string>{"All files (*.*)"}));
    EXPECT_EQ(rec.owner, owner);
    // The chosen folder is the current one now.
    EXPECT_EQ(fs::current_path(), dir / "other");
    // nFileOffset points just behind the last separator, so the buffer read from there is the bare
    // name.
    EXPECT_EQ(std::string(file + o.nFileOffset), "readme.txt");
}

TEST_F(SaveFile, NoChangeDirKeepsTheFolderAndCancelGivesFalse) {
    char file[2048] = "README";
    OPENFILENAME o = Ofn(file, sizeof file, OFN_HIDEREADONLY | OFN_NOCHANGEDIR);
    // "x" does not exist and OFN_OVERWRITEPROMPT is not set, so no question has to be scripted.
    dlgtest::ExpectSaveFile((dir / "other" / "x").string());
    ASSERT_TRUE(GetSaveFileName(&o));
    EXPECT_EQ(fs::current_path(), dir);
    // An empty answer stands for the user cancelling the dialog.
    dlgtest::ExpectSaveFile(std::nullopt);
    EXPECT_FALSE(GetSaveFileName(&o));
}

TEST_F(SaveFile, AnExistingFileIsReplacedOnlyAfterAYes) {
    std::ofstream(dir / "README") << "old";
    // The script is matched by text, so this must equal the question the dialog asks, including
    // the full path and the line break.
    const std::string q = (dir / "README").string() + " already exists.\nDo you want to replace it?";
    char file[2048] = "README";
    OPENFILENAME o = Ofn(file, sizeof file, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    // No: back to the dialog, which now gets another name.
    dlgtest::ExpectSaveFile("README");
    dlgtest::ExpectMessageBox(q, IDNO);
    // README2 does not exist, so this second round ends without another question.
    dlgtest::ExpectSaveFile("README2");
    ASSERT_TRUE(GetSaveFileName(&o));
    EXPECT_EQ(std::string(file), (dir / "README2").string());
    // One GetSaveFileName call showed the dialog twice, because the No led back to it.
    EXPECT_EQ(dlgtest::FileDialogs().size(), 2u);
    // Yes: that file.
    BoundedCopy(file, sizeof file, "README");
    dlgtest::ExpectSaveFile("README");
    dlgtest::ExpectMessageBox(q, IDYES);
    ASSERT_TRUE(GetSaveFileName(&o));
    EXPECT_EQ(std::string(file), (dir / "README").string());
    // Without the flag nothing is asked.
    o.Flags = OFN_HIDEREADONLY;
    // No message box is scripted this time, so a question would be recorded as unexpected.
    dlgtest::ExpectSaveFile("README");
    ASSERT_TRUE(GetSaveFileName(&o));
}

TEST_F(SaveFile, APathLongerThanTheBufferIsRefused) {
    char file[16] = "README";
    OPENFILENAME o = Ofn(file, sizeof file, OFN_HIDEREADONLY);
    // The name alone has 22 characters, more than the 15 that fit in the buffer beside the NUL, so
    // the call fails wherever the sandbox lies.
    dlgtest::ExpectSaveFile((dir / "a-rather-long-name.txt").string());
    EXPECT_FALSE(GetSaveFileName(&o));
    // A refused path leaves no trace: the offered name is not overwritten by a cut path, and the
    // current folder does not move even though OFN_NOCHANGEDIR is not set.
    EXPECT_STREQ(file, "README");
    EXPECT_EQ(fs::current_path(), dir);
}

TEST_F(SaveFile, TheRealDialogMatchesNamesWithoutADot) {
    dlgtest::EndScript();
    // A name without a dot is the point of this test: under Windows rules "*.*" matches it, while
    // a plain wildcard match would demand a dot.
    std::ofstream(dir / "README") << "x";
    std::ofstream(dir / "notes.txt") << "x";
    char file[2048] = "NEWFILE";
    OPENFILENAME o = Ofn(file, sizeof file, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT);
    QString title, filterShown, nameOffered;
    QStringList listed;
    Soon([&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd) return;
        title = fd->windowTitle();
        // The child widgets are found by the object names Qt gives them in its own file dialog, so
        // this depends on the widget dialog being shown and not a native one.
        if (auto* types = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
            filterShown = types->currentText();
        if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) nameOffered = name->text();
        // The folder is read in the background: wait for both files to be listed or not.
        if (auto* view = fd->findChild<QListView*>(QStringLiteral("listView"))) {
            // Three rows are expected: README, notes.txt and the folder "other". A timeout is not
            // checked here; the checks on listed fail then and print the names that were found.
            [[maybe_unused]] bool loaded =
                QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) >= 3; }, 3000);
            for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
                listed << view->model()->index(r, 0, view->rootIndex()).data().toString();
        }
        if (auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(QStringLiteral("README"));
        if (auto* box = fd->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
            QTest::mouseClick(box->button(QDialogButtonBox::Save), Qt::LeftButton);
    });
    // README exists: the real box asks; answer it with Yes once it shows (a
    // slow machine may take longer than any fixed delay to list the folder).
    QTimer answer;
    answer.setInterval(20);
    // The file dialog is itself an active modal widget, but the cast gives null for it, so ticks
    // are ignored until the question is up.
    QObject::connect(&answer, &QTimer::timeout, [&answer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before the click, so that events handled during the click cannot make the
            // timer answer a second time.
            answer.stop();
            QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
        }
    });
    // Must be running before GetSaveFileName blocks; the ticks are then delivered by the dialog's
    // own loop.
    answer.start();
    ASSERT_TRUE(GetSaveFileName(&o));
    EXPECT_EQ(std::string(file), (dir / "README").string());
    EXPECT_EQ(title, QStringLiteral("Save File As..."));
    EXPECT_EQ(filterShown, QStringLiteral("All files (*.*)"));
    // Read before the name was replaced by README, so this is the name taken from the buffer.
    EXPECT_EQ(nameOffered, QStringLiteral("NEWFILE"));
    EXPECT_TRUE(listed.contains(QStringLiteral("README"))) << listed.join(',').toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("notes.txt"))) << listed.join(',').toStdString();
    dlgtest::BeginScript();
}

}  // namespace
