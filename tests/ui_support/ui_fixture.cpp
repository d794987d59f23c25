/*
 * Runs the browser dialog inside the test process against a server in that same process. A modal
 * dialog or a network wait holds its caller in a nested loop, so a test registers its reaction
 * beforehand, and the timers made by AddPoller carry it out from within that loop. Blocking hooks
 * are layered: a scope puts each one in force, and TearDown removes the scopes in reverse before
 * it frees the hooks. The test's own waiting goes through WaitFor, which pumps messages until a
 * condition holds. The root folder and the server are made on first use.
 */
#include "ui_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <cstdlib>
#include <fstream>

#include "browser.h"
#include "hostdlg_ids.h"
#include "dlghook.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "fsp.h"
#include "host_answer.h"
#include "keldar.h"
#include "netlib.h"

namespace uitest {

namespace {

// Made once and shared by all tests of the process, since Qt allows a single application object.
QApplication* g_app = nullptr;

// The event goes straight to the widget and is handled before this returns, so a command that the
// click starts runs nested inside the call. The buttons argument is the state after the event:
// left for a press, none for a release.
void SendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    const QPointF local(at);
    const QPointF global(w->mapToGlobal(at));
    QMouseEvent e(type, local, local, global, Qt::LeftButton, buttons, mods);
    QApplication::sendEvent(w, &e);
}

void MouseClick(QWidget* w, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    SendMouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton, mods);
    SendMouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton, mods);
}

QAbstractItemView* ListView(HWND hDlg, int id) { return qobject_cast<QAbstractItemView*>(DlgItemWidget(hDlg, id)); }

QPoint ItemCenter(QAbstractItemView* v, int index) {
    const QModelIndex mi = v->model()->index(index, 0);
    v->scrollTo(mi);
    // The rectangle is cut to the viewport because an item can be wider than what shows. An item
    // 300 pixels wide from 0 has its centre near 150, outside a viewport of 100; cut to it, the
    // centre is 49.
    return v->visualRect(mi).intersected(v->viewport()->rect()).center();  // where it shows
}

}  // namespace

void EnsureApplication() {
    if (g_app) return;
    // Qt reads this when the application object is made, so it has to be set before. Offscreen
    // needs no display; a platform already chosen in the environment is kept.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps referring to argc and argv for as long as it lives, so they are static.
    static int argc = 1;
    static char arg0[] = "keldar-test";
    static char* argv[] = {arg0, nullptr};
    g_app = new QApplication(argc, argv);
    RegisterKeldarResources();
    DlgInstallBlockingHook();
    if (!FSP_Init()) throw std::runtime_error("FSP_Init failed");
}

// The same size and seed give the same bytes on every run, and a shorter result is the beginning
// of a longer one with that seed.
std::string PatternBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the
        // lowest one merely alternates.
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

// Compares the whole text and gives the first match, so a later duplicate cannot be reached this
// way. The callers must check for -1 before using it as a row.
int FindItem(HWND hDlg, int id, const std::string& text) {
    const auto items = ListItems(hDlg, id);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return static_cast<int>(i);
    return -1;
}

std::string WindowText(HWND hWnd) {
    const int n = GetWindowTextLength(hWnd);
    // One character more than the length, for the null that GetWindowText writes. For "Dir list" n
    // is 8, the buffer holds 9 and the text is then cut to the 8 copied. A negative length or
    // count is taken as 0.
    std::string s(static_cast<std::size_t>(n < 0 ? 0 : n) + 1, '\0');
    const int got = GetWindowText(hWnd, s.data(), static_cast<int>(s.size()));
    s.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    return s;
}

std::string ItemText(HWND hDlg, int id) { return WindowText(GetDlgItem(hDlg, id)); }

bool ItemEnabled(HWND hDlg, int id) { return IsWindowEnabled(GetDlgItem(hDlg, id)) != 0; }

void ClickButton(HWND hDlg, int id) {
    QWidget* w = DlgItemWidget(hDlg, id);
    ASSERT_NE(w, nullptr) << "no control " << id;
    MouseClick(w, w->rect().center());
}

void ClickItem(HWND hDlg, int listId, int index, Qt::KeyboardModifiers mods) {
    QAbstractItemView* v = ListView(hDlg, listId);
    ASSERT_NE(v, nullptr) << "no list " << listId;
    ASSERT_GE(index, 0);
    MouseClick(v->viewport(), ItemCenter(v, index), mods);
}

void DoubleClickItem(HWND hDlg, int listId, int index) {
    QAbstractItemView* v = ListView(hDlg, listId);
    ASSERT_NE(v, nullptr) << "no list " << listId;
    ASSERT_GE(index, 0);
    const QPoint at = ItemCenter(v, index);
    QWidget* vp = v->viewport();
    // Press, release, double click, release is the order in which a window system delivers a
    // double click.
    MouseClick(vp, at);
    SendMouse(vp, QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::NoModifier);
    SendMouse(vp, QEvent::MouseButtonRelease, at, Qt::NoButton, Qt::NoModifier);
}

void CloseWindowFrame(HWND hDlg) {
    QWidget* w = DlgWidget(hDlg);
    ASSERT_NE(w, nullptr);
    // Sends the widget a close event, as the frame's close button does, and the window may refuse
    // it.
    w->close();
}

void SetEditText(HWND hDlg, int id, const std::string& text) { SetDlgItemText(hDlg, id, text.c_str()); }

// ---------------------------------------------------------------------------

void UiBase::SetUp() {
    // Must come first, since no widget can be made without the application object.
    EnsureApplication();
    dlgtest::BeginScript();
    dlgtest::SetFailureHandler([](const std::string& what) { ADD_FAILURE() << "unexpected: " << what; });
    dlgtest::ResetQueue();
}

void UiBase::TearDown() {
    // Whatever the test announced but the program never showed fails the test. This is read before
    // the queue is reset and the script ended.
    for (const auto& e : dlgtest::PendingExpectations()) ADD_FAILURE() << "expected but not shown: " << e;
    dlgtest::ResetQueue();
    dlgtest::SetFailureHandler({});
    dlgtest::EndScript();
    ResetBrowserState(browser_);
}

void UiFixture::SetUp() {
    UiBase::SetUp();
    // No host list: the host dialog offers no site.
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    // Nothing remembered from an earlier run, and nothing left for a later one.
    setenv("XDG_STATE_HOME", state_.Path().c_str(), 1);
    // No session bus: no test reaches the desktop's notification service.
    setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    inDownloads_.emplace(downloads_.Path());
}

void UiFixture::TearDown() {
    // The pollers go first, so that no scripted action fires while the messages below are pumped.
    for (auto& t : pollers_) t->stop();
    pollers_.clear();
    if (hWnd_ && IsWindow(hWnd_)) {
        // A browser that is already closing gets no second WM_CLOSE.
        if (!IsClosing(BrowserState())) SendMessage(hWnd_, WM_CLOSE, 0, 0);
        // Lets whatever the close has queued run while the window still exists.
        dlgtest::Pump();
        DestroyWindow(hWnd_);
    }
    hWnd_ = nullptr;
    dlgtest::Pump();
    ResetBrowserState(BrowserState());
    while (!scopes_.empty()) scopes_.pop_back();
    // Only after the scopes are gone, as they were given plain pointers to these hooks. The scopes
    // are popped from the back so that each one uncovers the hook installed before it.
    hooks_.clear();
    vhook_.reset();
    UiBase::TearDown();
    if (server_) server_->Stop();
    server_.reset();
    inDownloads_.reset();
}

// Const, yet it makes the folder on the first call; a test that never asks for it gets none.
const std::filesystem::path& UiFixture::Root() const {
    if (!root_) root_.emplace("root");
    return root_->Path();
}

fspserve::Server& UiFixture::Server() const {
    if (!server_) {
        fspserve::Options opt;
        opt.root = Root().string();
        // The cases count file blocks of 768 bytes. A typed host is asked for
        // the largest block now, so the server sends that size whatever is
        // asked (the size found per server has tests of its own).
        opt.fileBlockOverride = 768;
        // Kept in a local until Start has succeeded, so a failed start leaves server_ empty and
        // the next call tries again.
        auto server = std::make_unique<fspserve::Server>(opt);
        std::string err;
        if (!server->Start(&err)) throw std::runtime_error("the test server did not start: " + err);
        server_ = std::move(server);
    }
    return *server_;
}

void UiFixture::WriteFile(const std::string& rel, const std::string& contents) {
    const auto p = Root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << contents;
}

void UiFixture::MakeDir(const std::string& rel) { std::filesystem::create_directories(Root() / rel); }

// The path must match exactly. Asking starts the server if nothing has done so yet, and the count
// is then 0.
std::size_t UiFixture::CountRequests(uint8_t cmd, const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : Server().Log())
        if (r.cmd == cmd && r.path == path) ++n;
    return n;
}

// Only the first call's graceMs counts; later calls return the same hook. It wraps the interface's
// hook directly, not the one in force, so call this before OnEveryWait: an observer set earlier
// would be passed by.
NetVirtualTimeHook& UiFixture::UseVirtualTime(uint32_t graceMs) {
    if (!vhook_) {
        vhook_ = std::make_unique<NetVirtualTimeHook>(&DlgGetBlockingHook(), graceMs);
        scopes_.push_back(std::make_unique<ScopedBlockingHook>(vhook_.get()));
    }
    return *vhook_;
}

namespace {
class ObservingHook final : public NetBlockingHook {
public:
    // The inner hook is not owned and must outlive this one. Null is replaced by the default hook,
    // so the other methods forward without a check.
    ObservingHook(NetBlockingHook* inner, std::function<void()> observe)
        : inner_(inner ? inner : &NET_DefaultBlockingHook()), observe_(std::move(observe)) {}
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        // Runs before the wait, on the stack of the network call that is about to block.
        observe_();
        return inner_->Wait(s, timeoutMs);
    }
    bool Lookup(const char* name, in_addr* addr) override { return inner_->Lookup(name, addr); }
    void Cancel() override { inner_->Cancel(); }
    // Deadlines on the inner hook's clock, the virtual one where a test runs on it.
    uint64_t NowMs() override { return inner_->NowMs(); }

private:
    NetBlockingHook* inner_;
    std::function<void()> observe_;
};
}  // namespace

void UiFixture::OnEveryWait(std::function<void()> observe) {
    // Wraps the hook in force, so observers add up: after two calls both run at each wait, the
    // newer one first.
    hooks_.push_back(std::make_unique<ObservingHook>(NET_GetBlockingHook(), std::move(observe)));
    scopes_.push_back(std::make_unique<ScopedBlockingHook>(hooks_.back().get()));
}

// The callback returns true once it has acted, which ends the polling, or false to be asked again
// 1 ms later.
void UiFixture::AddPoller(std::function<bool()> fire) {
    auto t = std::make_unique<QTimer>();
    t->setInterval(1);
    QTimer* raw = t.get();
    QObject::connect(raw, &QTimer::timeout, raw, [this, raw, fire = std::move(fire)] {
        if (!raw->isActive()) return;
        raw->stop();  // re-entrancy: the action may run nested loops
        if (fire())
            ++actionsRun_;
        else
            raw->start();
    });
    t->start();
    // Kept until TearDown even after it has fired, because the timer must not be destroyed while
    // its own callback is running.
    pollers_.push_back(std::move(t));
}

void UiFixture::DuringWait(std::function<bool()> cond, std::function<void()> action) {
    AddPoller([cond = std::move(cond), action = std::move(action)] {
        // The condition is not even asked outside a network wait, so it may rely on one being
        // under way.
        if (!NET_InBlockingCall() || !cond()) return false;
        action();
        return true;
    });
}

// Call this before the step that sends the request, since that step blocks until it is answered or
// given up. With release false the request stays held after the action.
void UiFixture::WhenHeld(uint8_t cmd, const std::string& path, uint32_t pos, std::function<void()> action,
                         bool release) {
    fspserve::Rule hold;
    hold.match.cmd = cmd;
    hold.match.path = path;
    hold.match.pos = pos;
    hold.match.times = 1;
    hold.action = fspserve::Action::Hold;
    Server().AddRule(hold);
    // The number held so far is the mark to pass: with 2 requests already held, the action waits
    // for a third.
    const uint64_t held = Server().HeldCount();
    DuringWait([this, held] { return Server().HeldCount() > held; },
               [this, action = std::move(action), release] {
                   // The action comes before the release, so it runs while the client is still
                   // waiting for this reply.
                   action();
                   if (release) Server().ReleaseHeld();
               });
}

// Register this before the step that opens the dialog, as that step may not return until the
// dialog is closed. It acts once; a dialog with another caption is left alone and the polling goes
// on.
void UiFixture::WhenModal(const std::string& caption, std::function<void(HWND)> action) {
    AddPoller([caption, action = std::move(action)] {
        HWND h = dlgtest::ActiveModalDialog();
        if (!h || WindowText(h) != caption) return false;
        action(h);
        return true;
    });
}

void UiFixture::AnswerHostDialog(const std::string& host, uint16_t port) {
    WhenModal("Connect to...", [host, port](HWND h) {
        EXPECT_TRUE(testsupport::AnswerHostDialog(h, host, port)) << "not the host dialog";
    });
}

void UiFixture::AnswerHostDialogWithServer() { AnswerHostDialog("127.0.0.1", Server().Port()); }

void UiFixture::CancelHostDialog() {
    WhenModal("Connect to...", [](HWND h) { ClickButton(h, IDCANCEL); });
}

HWND UiFixture::CreateBrowser(bool connect) {
    // The answer is armed before the window is made, so it is in place whenever the host dialog
    // comes up.
    if (connect)
        AnswerHostDialogWithServer();
    else
        CancelHostDialog();
    hWnd_ = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                              reinterpret_cast<LPARAM>(&BrowserState()));
    EXPECT_NE(hWnd_, nullptr);
    return hWnd_;
}

HWND UiFixture::OpenBrowser() {
    CreateBrowser(true);
    return WaitForRoot();
}

HWND UiFixture::OpenBrowserAtFirstSite() {
    // Nothing is typed: OK accepts the site the dialog offers as it opens, so the host list must
    // have been written before.
    WhenModal("Connect to...", [](HWND h) { ClickButton(h, IDOK); });
    hWnd_ = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                              reinterpret_cast<LPARAM>(&BrowserState()));
    EXPECT_NE(hWnd_, nullptr);
    return WaitForRoot();
}

HWND UiFixture::WaitForRoot() {
    const BROWSER_STATE& browser = BrowserState();
    // The null test is needed because both pointers can be null before the first listing and would
    // then compare equal.
    EXPECT_TRUE(WaitFor([&] { return browser.dlpCurrent != nullptr && browser.dlpCurrent == browser.dlpRoot; }))
        << "the root was not shown; title " << WindowText(hWnd_);
    // The root can be current while the browser is still at work, so this waits for the controls
    // as well.
    EXPECT_TRUE(WaitIdle());
    return hWnd_;
}

bool UiFixture::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
    return dlgtest::PumpUntil(pred, timeoutMs);
}

bool UiFixture::WaitIdle(const std::string& title, int timeoutMs) {
    // The title must match exactly. Running out of time only returns false, and the caller decides
    // whether that is a failure.
    return WaitFor(
        [this, title] {
            return WindowText(hWnd_) == title && ItemEnabled(hWnd_, IDC_REFRESH) && !NET_InBlockingCall();
        },
        timeoutMs);
}

bool UiFixture::BrowserVisible() const { return hWnd_ && IsWindowVisible(hWnd_); }

std::vector<std::string> UiFixture::Dirs() const { return ListItems(hWnd_, IDC_DIRLIST); }
std::vector<std::string> UiFixture::Files() const { return ListItems(hWnd_, IDC_FILELIST); }

void UiFixture::OpenDirItem(const std::string& text) {
    const int i = FindItem(hWnd_, IDC_DIRLIST, text);
    // Like every fatal assertion, this leaves only the helper; the test itself goes on unless it
    // checks for the failure.
    ASSERT_GE(i, 0) << "no directory item '" << text << "'";
    DoubleClickItem(hWnd_, IDC_DIRLIST, i);
}

void UiFixture::SelectDirItem(const std::string& text) {
    const int i = FindItem(hWnd_, IDC_DIRLIST, text);
    ASSERT_GE(i, 0) << "no directory item '" << text << "'";
    ClickItem(hWnd_, IDC_DIRLIST, i);
}

void UiFixture::SelectFileItem(const std::string& text, Qt::KeyboardModifiers mods) {
    const int i = FindItem(hWnd_, IDC_FILELIST, text);
    ASSERT_GE(i, 0) << "no file item '" << text << "'";
    ClickItem(hWnd_, IDC_FILELIST, i, mods);
}

}  // namespace uitest
