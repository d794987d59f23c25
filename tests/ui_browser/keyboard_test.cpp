// The browser with the keyboard alone: Escape and Alt+C cancel a running
// download or Get All Sub Dirs as Cancel Transfer does, the keys being
// handled inside the network wait; Tab visits the controls in template
// order; a focused button shows the focus mark.
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "ui_fixture.h"

namespace {

using V = std::vector<std::string>;

class BrowserKeyboard : public uitest::UiFixture {
protected:
    // A key pressed where the browser's focus is, as the window system
    // delivers it. Not pumped: inside a wait the blocking hook handles it.
    void Press(HWND h, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* frame = DlgWidget(h);
        QWidget* target = frame->focusWidget() ? frame->focusWidget() : frame;
        QTest::keyClick(target, key, mods);
    }
    // The server falls silent at this request, and stays so until resumed.
    void SilenceAt(uint8_t cmd, std::optional<uint32_t> pos, std::optional<std::string> path) {
        fspserve::Rule r;
        r.match.cmd = cmd;
        r.match.pos = pos;
        r.match.path = std::move(path);
        r.match.times = 1;
        r.action = fspserve::Action::Silence;
        Server().AddRule(r);
    }
    void Resume() {
        Server().ClearRules();
        Server().SetSilent(false);
    }
    // A key that the wait did not take leaves it waiting for ever: ten
    // seconds after the key, the test fails and the button cancels.
    void FailIfStillWaiting(HWND h, const QElapsedTimer& since, const bool& pressed) {
        DuringWait([&since, &pressed] { return pressed && since.elapsed() > 10000; },
                   [h] {
                       ADD_FAILURE() << "the key did not cancel: still waiting 10 s later";
                       uitest::ClickButton(h, IDC_CANCELTRANSFER);
                   });
    }
    int FocusId(HWND) { return GetDlgCtrlID(GetFocus()); }
};

struct CancelKey {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers mods;
};
const CancelKey kCancelKeys[] = {
    {"Escape", Qt::Key_Escape, Qt::NoModifier},
    {"Alt+C", Qt::Key_C, Qt::AltModifier},
};

// The server holds the download at its eleventh block; the key, pressed
// while the transfer waits for it, ends the transfer at once: the failure
// box comes, and the file keeps the ten blocks that came.
TEST_F(BrowserKeyboard, EscapeAndAltCCancelADownload) {
    WriteFile("big.bin", uitest::PatternBytes(100 * 768, 4));
    HWND h = OpenBrowser();
    for (const CancelKey& k : kCancelKeys) {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(Downloads() / "big.bin");
        dlgtest::BeginScript();
        SilenceAt(fspserve::CC_GET_FILE, 10 * 768, std::nullopt);
        bool pressed = false;
        QElapsedTimer since;
        DuringWait([this] { return Server().IsSilent(); },
                   [&] {
                       EXPECT_TRUE(uitest::ItemEnabled(h, IDC_CANCELTRANSFER));
                       Press(h, k.key, k.mods);
                       pressed = true;
                       since.start();
                   });
        FailIfStillWaiting(h, since, pressed);
        dlgtest::ExpectMessageBox("Unable to download 'big.bin'.", IDOK, [this] { Resume(); });
        uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "big.bin"));
        ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 1; }, 20000));
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(pressed);
        EXPECT_EQ(std::filesystem::file_size(Downloads() / "big.bin"), 10u * 768);
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    }
}

// Get All Sub Dirs below a root of four directories, held at the second:
// the key fails that listing and stops the walk; the two after it are
// never asked for.
TEST_F(BrowserKeyboard, EscapeAndAltCCancelGetAllSubDirs) {
    for (const char* d : {"a", "b", "c", "d"}) MakeDir(d);
    HWND h = OpenBrowser();
    for (const CancelKey& k : kCancelKeys) {
        SCOPED_TRACE(k.name);
        dlgtest::BeginScript();
        Server().ClearLog();
        SilenceAt(fspserve::CC_GET_DIR, std::nullopt, "b");
        bool pressed = false;
        QElapsedTimer since;
        DuringWait([this] { return Server().IsSilent(); },
                   [&] {
                       Press(h, k.key, k.mods);
                       pressed = true;
                       since.start();
                   });
        FailIfStillWaiting(h, since, pressed);
        dlgtest::ExpectMessageBox("Error receiving directory '/b'", IDOK, [this] { Resume(); });
        SetFocus(GetDlgItem(h, IDC_DIRLIST));
        dlgtest::Pump(h);
        uitest::ClickButton(h, IDC_GETALLSUBDIRS);
        ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 1; }, 20000));
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "a"), 1u);
        EXPECT_GE(CountRequests(fspserve::CC_GET_DIR, "b"), 1u);
        EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "c"), 0u);
        EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "d"), 0u);
        EXPECT_EQ(Dirs(), (V{".", "..", "a ->", "b", "c", "d"}));
    }
}

// Idle, Escape does nothing: Cancel Transfer is disabled.
TEST_F(BrowserKeyboard, EscapeWhileIdleDoesNothing) {
    HWND h = OpenBrowser();
    Press(h, Qt::Key_Escape);
    dlgtest::Pump(h);
    EXPECT_EQ(uitest::WindowText(h), "FSP Directory");
    EXPECT_FALSE(BrowserState().bCancel);
}

// Tab goes through the enabled controls in template order: after the
// Files list come Refresh and Get All Sub Dirs, the three check boxes, then the
// bottom row (Cancel Transfer, disabled, is passed), and back to the
// Directories list.
TEST_F(BrowserKeyboard, TabVisitsTheControlsInTemplateOrder) {
    HWND h = OpenBrowser();
    SetFocus(GetDlgItem(h, IDC_DIRLIST));
    dlgtest::Pump(h);
    std::vector<int> order;
    for (int i = 0; i < 12; ++i) {
        Press(h, Qt::Key_Tab);
        dlgtest::Pump(h);
        order.push_back(FocusId(h));
    }
    EXPECT_EQ(order,
              (std::vector<int>{IDC_FILELIST, IDC_REFRESH, IDC_GETALLSUBDIRS, IDC_PROMPT, IDC_APPEND, IDC_LONGNAMES,
                                IDC_CLOSE, IDC_NEWSITE, IDC_ABOUT, IDC_FETCH, IDC_DIRLIST, IDC_FILELIST}));
    Press(h, Qt::Key_Backtab, Qt::ShiftModifier);
    dlgtest::Pump(h);
    EXPECT_EQ(FocusId(h), IDC_DIRLIST);
}

// A button reached with Tab paints its focus mark: the same button paints
// differently with and without the focus. The default button too.
TEST_F(BrowserKeyboard, AFocusedButtonShowsTheFocusMark) {
    HWND h = OpenBrowser();
    for (int id : {IDC_REFRESH, IDC_FETCH}) {
        SetFocus(GetDlgItem(h, IDC_FILELIST));
        dlgtest::Pump(h);
        const QImage without = DlgItemWidget(h, id)->grab().toImage();
        for (int i = 0; i < 12 && FocusId(h) != id; ++i) {
            Press(h, Qt::Key_Tab);
            dlgtest::Pump(h);
        }
        ASSERT_EQ(FocusId(h), id);
        EXPECT_NE(DlgItemWidget(h, id)->grab().toImage(), without) << id;
    }
}

}  // namespace
