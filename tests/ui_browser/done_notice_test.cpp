// The desktop notification at the end of a long Fetch File(s) or Get All Sub
// Dirs: the real browser against the in-process server, a notification
// service of the test's own on a private session bus, and a window of the
// test's own that takes the focus as another program's would. The server
// loses replies so that the command runs past 10 s of virtual time.
#include <QApplication>
#include <QWidget>

#include <memory>
#include <optional>

#include "browser.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "fsp.h"
#include "session_bus.h"
#include "ui_fixture.h"

namespace {

using testsupport::Notice;
using uitest::ClickButton;

class DoneNoticeTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        bus_ = std::make_unique<testsupport::PrivateSessionBus>();
        ASSERT_FALSE(bus_->Address().empty()) << "dbus-daemon did not start: install package dbus";
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str());
        service_ = std::make_unique<testsupport::NotificationService>(bus_->Address());
        ASSERT_TRUE(service_->Registered());
        // Each lost reply costs 100 ms of real time: a request held at the
        // start of a listing is given up only after six, time enough for a
        // Cancel however loaded the machine.
        UseVirtualTime(100);
    }
    void TearDown() override {
        other_.reset();
        UiFixture::TearDown();
        service_.reset();
        env_.reset();
        bus_.reset();
    }

    // The user goes to another window, or stays in the browser.
    void Away() {
        other_ = std::make_unique<QWidget>();
        other_->setWindowTitle(QStringLiteral("another program"));
        other_->show();
        other_->activateWindow();
        ASSERT_TRUE(WaitFor([this] { return QApplication::activeWindow() == other_.get(); }));
        ASSERT_EQ(GetActiveWindow(), nullptr);
    }
    // The user comes back to the browser, as the window system brings them.
    void Present(HWND h) {
        DlgWidget(h)->activateWindow();
        ASSERT_TRUE(WaitFor([h] { return GetActiveWindow() == h; }));
    }
    void BeAway(bool away, HWND h) {
        if (away)
            Away();
        else
            Present(h);
    }

    // The first `times` replies to requests matching cmd (and path) are lost:
    // each costs a wait of half a second or more before the request is sent again.
    void LoseReplies(uint8_t cmd, int times, std::optional<std::string> path = {}, std::optional<uint32_t> pos = {}) {
        fspserve::Rule r;
        r.match.cmd = cmd;
        r.match.path = std::move(path);
        r.match.pos = pos;
        r.match.times = times;
        r.action = fspserve::Action::DropReply;
        Server().AddRule(r);
    }
    void FailFor(uint8_t cmd, const std::string& path) {
        fspserve::Rule r;
        r.match.cmd = cmd;
        r.match.path = path;
        r.action = fspserve::Action::Error;
        Server().AddRule(r);
    }

    // The user goes elsewhere and the command runs to its end; every notice then.
    // `expected`: the notices there should be by the end, in all.
    std::vector<Notice> RunWhileAway(HWND h, int command, std::size_t expected) {
        Away();
        ClickButton(h, command);
        EXPECT_TRUE(WaitIdle("FSP Directory", 60000));
        return Notices(expected);
    }

    // Every notice, once at least `expected` have come through the bus (on a
    // loaded machine that takes its time) and the event loop has delivered
    // what else was sent.
    std::vector<Notice> Notices(std::size_t expected) {
        WaitFor([this, expected] { return service_->Notices().size() >= expected; }, 20000);
        WaitFor([] { return false; }, 100);
        return service_->Notices();
    }

    std::unique_ptr<testsupport::PrivateSessionBus> bus_;
    std::optional<testsupport::ScopedEnv> env_;
    std::unique_ptr<testsupport::NotificationService> service_;
    std::unique_ptr<QWidget> other_;
};

TEST_F(DoneNoticeTest, FetchNotifiesOnlyWhenLongAndTheUserIsElsewhere) {
    struct Case {
        const char* what;
        bool slow, away;
        bool notice;
    };
    const Case cases[] = {
        {"long, user elsewhere", true, true, true},
        {"long, user in the browser", true, false, false},
        {"short, user elsewhere", false, true, false},
    };
    WriteFile("one", std::string(2000, 'a'));  // three blocks
    WriteFile("two", "2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = service_->Notices().size();
        // Seven lost replies at the second block: some 20 s of waiting.
        if (c.slow) LoseReplies(fspserve::CC_GET_FILE, 10, "one", 768);
        HWND h = Browser() ? Browser() : OpenBrowser();
        ASSERT_NE(h, nullptr);
        SelectFileItem("one");
        SelectFileItem("two", Qt::ControlModifier);
        BeAway(c.away, h);
        ClickButton(h, IDC_FETCH);
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(uitest::WindowText(h), "FSP Directory");  // the browser's own title as always
        const std::vector<Notice> notices = Notices(before + (c.notice ? 1 : 0));
        ASSERT_EQ(notices.size(), before + (c.notice ? 1 : 0));
        if (c.notice) {
            const Notice& n = notices.back();
            EXPECT_EQ(n.app, "Keldar");
            EXPECT_EQ(n.icon, "keldar");
            EXPECT_EQ(n.summary, "Fetch File(s) is done");
            EXPECT_EQ(n.body, "2 files fetched, 0 failed.");
        }
        Server().ClearRules();
        for (const char* name : {"one", "two"}) std::filesystem::remove(Downloads() / name);
    }
    EXPECT_TRUE(dlgtest::Boxes().empty());
}

TEST_F(DoneNoticeTest, FetchCountsTheFilesThatFailed) {
    WriteFile("good", std::string(2000, 'g'));
    WriteFile("bad", "b");
    LoseReplies(fspserve::CC_GET_FILE, 10, "good", 768);
    FailFor(fspserve::CC_GET_FILE, "bad");
    HWND h = OpenBrowser();
    SelectFileItem("bad");
    SelectFileItem("good", Qt::ControlModifier);
    // Scripted, the box shows no window: the user stays elsewhere.
    dlgtest::ExpectMessageBox("Unable to download 'bad', continue?", IDOK);
    const std::vector<Notice> notices = RunWhileAway(h, IDC_FETCH, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "1 file fetched, 1 failed.");
}

// Every selected file counts, however many were selected.
TEST_F(DoneNoticeTest, FetchCountsEverySelectedFile) {
    constexpr int kFiles = 300;
    for (int i = 0; i < kFiles; ++i) WriteFile("n" + std::to_string(1000 + i), std::string(i ? i : 2000, 'n'));
    LoseReplies(fspserve::CC_GET_FILE, 10, "n1000", 768);
    FailFor(fspserve::CC_GET_FILE, "n1200");
    HWND h = OpenBrowser();
    SelectFileItem("n1000");
    SelectFileItem("n" + std::to_string(1000 + kFiles - 1), Qt::ShiftModifier);
    dlgtest::ExpectMessageBox("Unable to download 'n1200', continue?", IDOK);
    const std::vector<Notice> notices = RunWhileAway(h, IDC_FETCH, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "299 files fetched, 1 failed.");
}

TEST_F(DoneNoticeTest, GetAllSubDirsSaysWhetherTheListingIsComplete) {
    MakeDir("a/deep");
    MakeDir("b");
    MakeDir("c");
    WriteFile("b/file", "f");
    // Six lost replies for each of three listings: some 12 s in all.
    const auto slow = [this] {
        for (const char* dir : {"a", "a/deep", "c"}) LoseReplies(fspserve::CC_GET_DIR, 6, dir);
    };
    slow();
    HWND h = OpenBrowser();
    std::vector<Notice> notices = RunWhileAway(h, IDC_GETALLSUBDIRS, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "Get All Sub Dirs is done");
    EXPECT_EQ(notices[0].body, "The listing below '/' is complete.");

    // Again, with a directory the server refuses: it is counted.
    Server().ClearRules();
    slow();
    FailFor(fspserve::CC_GET_DIR, "b");
    dlgtest::ExpectMessageBox("Error receiving directory '/b'", IDOK);
    notices = RunWhileAway(h, IDC_GETALLSUBDIRS, 2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].body, "1 directory below '/' is not listed.");
}

// A path from the server shows in the notice as in the window: its control
// characters and an override as visible escapes, on one line.
TEST_F(DoneNoticeTest, APathFromTheServerShowsEscaped) {
    const std::string name = "esc\x1b]0;owned\x07\n\xe2\x80\xae";
    for (const char* sub : {"a", "b", "c"}) {
        MakeDir(name + "/" + sub);
        LoseReplies(fspserve::CC_GET_DIR, 6, name + "/" + sub);
    }
    HWND h = OpenBrowser();
    OpenDirItem(name);
    ASSERT_TRUE(WaitIdle());
    const std::vector<Notice> notices = RunWhileAway(h, IDC_GETALLSUBDIRS, 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body, "The listing below '/esc\\x1b]0;owned\\x07\\n\\u202e' is complete.");
}

// A cancelled command sends nothing, however long it ran: the same command
// let run to its end does send its notice, so the run is long enough to count.
TEST_F(DoneNoticeTest, CancelledSendsNothing) {
    // Five slow listings before "c": four lost replies each, well past 10 s in all.
    const char* slow[] = {"a1", "a2", "a3", "a4", "a5"};
    for (const char* dir : slow) MakeDir(dir);
    MakeDir("c");
    HWND h = OpenBrowser();
    struct Case {
        const char* what;
        bool cancel;
    };
    for (const Case& c : {Case{"let run", false}, Case{"cancelled", true}}) {
        SCOPED_TRACE(c.what);
        Server().ClearRules();
        for (const char* dir : slow) LoseReplies(fspserve::CC_GET_DIR, 4, dir);
        const std::size_t before = service_->Notices().size();
        const int actionsBefore = ActionsRun();
        // In the wait for "c" (held until then), after the long ones.
        WhenHeld(fspserve::CC_GET_DIR, "c", 0, [h, c] {
            if (c.cancel) ClickButton(h, IDC_CANCELTRANSFER);
        });
        if (c.cancel) dlgtest::ExpectMessageBox("Error receiving directory '/c'", IDOK);
        const std::vector<Notice> notices = RunWhileAway(h, IDC_GETALLSUBDIRS, before + (c.cancel ? 0 : 1));
        ASSERT_EQ(notices.size(), before + (c.cancel ? 0 : 1));
        if (!c.cancel) {
            EXPECT_EQ(notices.back().body, "The listing below '/' is complete.");
        }
        EXPECT_EQ(ActionsRun(), actionsBefore + 1);
        Present(h);
    }
}

// A command that ends while the user works in another window leaves them
// there: the browser is not brought forward, and the control it focuses at
// the end is the one that has the focus when the user comes back, as when
// they had stayed.
TEST_F(DoneNoticeTest, ACommandEndingWhileTheUserIsElsewhereLeavesThemThere) {
    WriteFile("one", "1");
    Server().SetVirtualDir("/sub", {{"two", 1, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    ASSERT_NE(h, nullptr);
    for (int command : {IDC_REFRESH, IDC_GETALLSUBDIRS}) {
        SCOPED_TRACE(command);
        Present(h);
        SetFocus(GetDlgItem(h, IDC_NEWSITE));
        ClickButton(h, command);
        ASSERT_TRUE(WaitIdle());
        const HWND hStayed = GetFocus();
        ASSERT_TRUE(hStayed == GetDlgItem(h, IDC_FILELIST) || hStayed == GetDlgItem(h, IDC_DIRLIST));

        SetFocus(GetDlgItem(h, IDC_NEWSITE));
        Away();
        ClickButton(h, command);
        ASSERT_TRUE(WaitIdle());
        WaitFor([] { return false; }, 100);  // an activation asked for has come by now
        EXPECT_EQ(QApplication::activeWindow(), other_.get());
        EXPECT_EQ(GetActiveWindow(), nullptr);
        Present(h);
        EXPECT_EQ(GetFocus(), hStayed);
    }
}

}  // namespace
