// The network blocking hook on a real UDP socket pair: the interface keeps
// working inside a wait, a handler can cancel the wait, time-outs hold, and
// the virtual-time hook runs on top of it. What ended a wait shows in its
// result and in the order of events, never in how long it took (apart from
// a time-out's lower bound: a wait never ends before its time).
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "dlg_fixture.h"
#include "dlghook.h"
#include "netlib.h"
#include "sockets.h"
#include "virtual_time_hook.h"

using namespace dlgfix;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTmpl = 9301;
constexpr int kCancelBtn = 2, kCheck = 401, kList = 402;
constexpr UINT UM_PING = WM_USER + 1;

const DLGITEMTEMPLATE kItems[] = {
    {kCancelBtn, CtlKind::Button, "&Cancel Transfer", 4, 4, 60, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {kCheck, CtlKind::Button, "App&end", 4, 22, 60, 12, BS_AUTOCHECKBOX | WS_TABSTOP},
    {kList, CtlKind::ListBox, "", 70, 4, 60, 40, LBS_NOTIFY | WS_BORDER | WS_TABSTOP},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Waiting", 0, 0, 140, 50, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

void SendTo(int from, int to) {
    sockaddr_in a = testsupport::BoundAddress(to);
    const char byte = 'x';
    ::sendto(from, &byte, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Sends one datagram and waits until it can be read: on a loaded machine the
// kernel may hand a loopback datagram over some milliseconds after sendto.
bool SendAndAwait(int from, int to) {
    SendTo(from, to);
    pollfd p{to, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
}

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

class Hook : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterDialogTemplate(&kTemplate);
        a = testsupport::BindLoopback();
        b = testsupport::BindLoopback();
        old = NET_SetBlockingHook(&DlgGetBlockingHook());
        h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
        ASSERT_NE(h, nullptr);
        dlgtest::Pump(h);
        ClearLog();
    }
    void TearDown() override {
        NET_SetBlockingHook(old);
        if (a >= 0) ::close(a);
        if (b >= 0) ::close(b);
        DlgTest::TearDown();
    }
    int a = -1, b = -1;
    NetBlockingHook* old = nullptr;
    HWND h = nullptr;
};

TEST_F(Hook, AClickAndAPostedMessageAreHandledInsideTheWait) {
    std::vector<std::string> events;
    Handler() = [&](HWND hw, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND && GET_WM_COMMAND_ID(wp, lp) == kCancelBtn) {
            events.push_back(NET_InBlockingCall() ? "click in wait" : "click outside");
            PostMessage(hw, UM_PING, 0, 0);
            return TRUE;
        }
        if (m == UM_PING) {
            events.push_back(NET_InBlockingCall() ? "posted in wait" : "posted outside");
            SendTo(b, a);  // the reply arrives
            return TRUE;
        }
        return FALSE;
    };
    QTimer::singleShot(20, qApp, [&] {
        QWidget* btn = DlgItemWidget(h, kCancelBtn);
        QTest::mouseClick(btn, Qt::LeftButton, {}, btn->rect().center());
    });
    // Ended by the reply the posted message sent (a time-out gives 0).
    int32_t r = NET_WaitReceive(a, 5000);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"click in wait", "posted in wait"}));
}

// "At once": nothing else is handled inside the wait after the cancel. A
// timer the handler starts right after it runs once the wait has ended.
TEST_F(Hook, AHandlerCancelsTheWaitAtOnce) {
    bool laterRan = false, laterInWait = false;
    Handler() = [&](HWND, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND && GET_WM_COMMAND_ID(wp, lp) == kCancelBtn) {
            EXPECT_TRUE(NET_CancelBlockingCall());
            QTimer::singleShot(0, qApp, [&] {
                laterRan = true;
                laterInWait = NET_InBlockingCall();
            });
            return TRUE;
        }
        return FALSE;
    };
    QTimer::singleShot(20, qApp, [&] {
        QWidget* btn = DlgItemWidget(h, kCancelBtn);
        QTest::mouseClick(btn, Qt::LeftButton, {}, btn->rect().center());
    });
    EXPECT_EQ(NET_WaitReceive(a, 10000), NET_WAIT_CANCELLED);
    dlgtest::Pump();
    EXPECT_TRUE(laterRan);
    EXPECT_FALSE(laterInWait) << "the wait went on after the cancel";
    // A cancel does not carry over to the next wait.
    ASSERT_TRUE(SendAndAwait(b, a));
    EXPECT_EQ(NET_WaitReceive(a, 1000), 1);
    EXPECT_FALSE(NET_CancelBlockingCall());
}

TEST_F(Hook, APostedMessageCancelsAWaitWhoseReplyIsAlreadyThere) {
    // Fast path: the datagram is waiting, yet pending messages are handled
    // first and may cancel.
    Handler() = [&](HWND, UINT m, WPARAM, LPARAM) {
        if (m == UM_PING) {
            NET_CancelBlockingCall();
            return TRUE;
        }
        return FALSE;
    };
    ASSERT_TRUE(SendAndAwait(b, a));
    PostMessage(h, UM_PING, 0, 0);
    EXPECT_EQ(NET_WaitReceive(a, 1000), NET_WAIT_CANCELLED);
    // Without a message it simply returns.
    EXPECT_EQ(NET_WaitReceive(a, 1000), 1);
}

// Input handled inside a wait holds the reply back for as long as it runs:
// a click costs nothing, but a resized window is laid out and painted whole.
// While replies come at once, the next input waits forty times as long as
// the last took, at least the usual 5 ms and at most 100 ms, so the window
// never takes more than a fortieth of a fast transfer (unless one handling
// alone takes longer than 2.5 ms) and a Cancel still goes through. On the
// test's own clock, which stands for both the time and the processor time
// used: each wait moves it on by 1 ms, the input by what it costs.
TEST_F(Hook, InputThatTookLongWaitsLongerForItsNextTurnWhileRepliesComeAtOnce) {
    struct Case {
        int costMs;
        int gapMs;  // from the end of one handling of input to the start of the next
    };
    const Case cases[] = {{0, 5}, {1, 40}, {2, 80}, {3, 100}, {30, 100}};
    using std::chrono::milliseconds;
    Clock::time_point now{};
    dlgtest::SetInputClock([&] { return now; });
    // A reply that stays there: every wait ends at once, on the fast path.
    // Were it still on its way when the first wait began, that wait would
    // run the event loop and the input timer in real time.
    ASSERT_TRUE(SendAndAwait(b, a));
    for (const Case& c : cases) {
        SCOPED_TRACE("input taking " + std::to_string(c.costMs) + " ms");
        std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
        QTimer input;  // fires each time input is let through
        input.setInterval(0);
        QObject::connect(&input, &QTimer::timeout, [&] {
            const auto start = now;
            now += milliseconds(c.costMs);
            runs.emplace_back(start, now);
        });
        input.start();
        for (int i = 0; i < 600; ++i) {
            now += milliseconds(1);
            ASSERT_EQ(NET_WaitReceive(a, 1000), 1);
        }
        input.stop();
        ASSERT_GE(runs.size(), 3u);
        std::vector<long long> gaps;
        for (std::size_t k = 1; k < runs.size(); ++k)
            gaps.push_back(std::chrono::duration_cast<milliseconds>(runs[k].first - runs[k - 1].second).count());
        EXPECT_EQ(gaps, std::vector<long long>(gaps.size(), c.gapMs));
    }
    dlgtest::SetInputClock({});
}

TEST_F(Hook, ATimeOutEndsTheWaitNotBefore) {
    auto t0 = Clock::now();
    EXPECT_EQ(DlgGetBlockingHook().Wait(a, 120), 0);
    EXPECT_GE(MsSince(t0), 120);
    // NET_WaitReceive waits at least half a second.
    t0 = Clock::now();
    EXPECT_EQ(NET_WaitReceive(a, 10), 0);
    EXPECT_GE(MsSince(t0), 500);
}

TEST_F(Hook, ClosingTheSocketInsideTheWaitEndsItWithAnError) {
    Handler() = [&](HWND, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND && GET_WM_COMMAND_ID(wp, lp) == kCancelBtn) {
            ::close(a);
            a = -1;
            return TRUE;
        }
        return FALSE;
    };
    const int fd = a;
    QTimer::singleShot(20, qApp, [&] {
        QWidget* btn = DlgItemWidget(h, kCancelBtn);
        QTest::mouseClick(btn, Qt::LeftButton, {}, btn->rect().center());
    });
    // Ended by the error (a time-out gives 0).
    EXPECT_EQ(DlgGetBlockingHook().Wait(fd, 10000), SOCKET_ERROR);
}

// Inside a wait the dialog keyboard interface works as in the message loop:
// Escape is the command 2, Tab moves the focus (and marks it), a mnemonic
// presses its control, and a focused control still takes its own keys.
TEST_F(Hook, TheDialogKeyboardWorksInsideAWait) {
    std::vector<int> commands;
    Handler() = [&](HWND, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_COMMAND && GET_WM_COMMAND_CMD(wp, lp) == BN_CLICKED) commands.push_back(GET_WM_COMMAND_ID(wp, lp));
        if (m == UM_PING) SendTo(b, a);
        return FALSE;
    };
    SetFocus(GetDlgItem(h, kCheck));
    int focusAfterTab = 0;
    QTimer::singleShot(20, qApp, [&] {
        QWidget* check = DlgItemWidget(h, kCheck);
        QTest::keyClick(check, Qt::Key_Escape);
        QTest::keyClick(check, Qt::Key_E, Qt::AltModifier);  // ticks "App&end"
        QTest::keyClick(check, Qt::Key_Space);               // and the check box itself unticks it
        QTest::keyClick(check, Qt::Key_Tab);
        QTimer::singleShot(0, qApp, [&] {
            focusAfterTab = GetDlgCtrlID(GetFocus());
            PostMessage(h, UM_PING, 0, 0);
        });
    });
    EXPECT_EQ(NET_WaitReceive(a, 5000), 1);
    EXPECT_EQ(commands, (std::vector<int>{kCancelBtn, kCheck, kCheck}));
    EXPECT_EQ(IsDlgButtonChecked(h, kCheck), BST_UNCHECKED);
    EXPECT_EQ(focusAfterTab, kList);
    EXPECT_TRUE(DlgWidget(h)->testAttribute(Qt::WA_KeyboardFocusChange));
}

TEST_F(Hook, AWaitInsideAModalLoopStillServesTheModalDialog) {
    // A message box's loop, a wait inside a handler it dispatches, and a
    // posted message that ends the wait.
    Handler() = [&](HWND, UINT m, WPARAM, LPARAM) {
        if (m == UM_PING) {
            SendTo(b, a);
            return TRUE;
        }
        return FALSE;
    };
    int32_t inner = -99;
    dlgtest::ExpectMessageBox("Waiting", IDOK, [&] {
        PostMessage(h, UM_PING, 0, 0);
        inner = NET_WaitReceive(a, 5000);
    });
    EXPECT_EQ(MessageBox(h, "Waiting", "Keldar", MB_OK), IDOK);
    EXPECT_EQ(inner, 1);
}

TEST_F(Hook, LookupsResolveAndACancelDropsTheResult) {
    sockaddr_in sa{};
    ASSERT_TRUE(NET_ResolveAddress("localhost", &sa, 21));
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr), static_cast<uint32_t>(INADDR_LOOPBACK));
    EXPECT_EQ(ntohs(sa.sin_port), 21);
    // A posted message handled while the lookup runs cancels it: the lookup
    // fails whenever its helper thread comes back.
    Handler() = [&](HWND, UINT m, WPARAM, LPARAM) {
        if (m == UM_PING) {
            EXPECT_TRUE(NET_CancelBlockingCall());
            return TRUE;
        }
        return FALSE;
    };
    PostMessage(h, UM_PING, 0, 0);
    EXPECT_FALSE(NET_ResolveAddress("localhost", &sa, 21));
    // And the next lookup is not affected.
    Handler() = nullptr;
    EXPECT_TRUE(NET_ResolveAddress("localhost", &sa, 21));
    EXPECT_FALSE(NET_ResolveAddress("no-such-host.invalid", &sa, 21));
}

// The platform's hook below, recording the time-out of every wait it is given.
class RecordingHook final : public NetBlockingHook {
public:
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        asked.push_back(timeoutMs);
        return DlgGetBlockingHook().Wait(s, timeoutMs);
    }
    bool Lookup(const char* name, in_addr* addr) override { return DlgGetBlockingHook().Lookup(name, addr); }
    void Cancel() override { DlgGetBlockingHook().Cancel(); }
    std::vector<uint32_t> asked;
};

TEST_F(Hook, TheVirtualTimeHookRunsOnTopAndStillDispatches) {
    RecordingHook real;
    NetVirtualTimeHook vt(&real, 30);
    ScopedBlockingHook scoped(&vt);
    int pings = 0;
    Handler() = [&](HWND, UINT m, WPARAM, LPARAM) {
        if (m == UM_PING) ++pings;
        return FALSE;
    };
    PostMessage(h, UM_PING, 0, 0);
    EXPECT_EQ(NET_WaitReceive(a, 16000), 0);
    EXPECT_EQ(real.asked, std::vector<uint32_t>{30}) << "the platform's hook was asked to wait for real";
    EXPECT_EQ(vt.NowMs(), 16000u);
    EXPECT_EQ(pings, 1);
    // A cancel goes through to the real wait.
    Handler() = [&](HWND, UINT m, WPARAM, LPARAM) {
        if (m == UM_PING) NET_CancelBlockingCall();
        return FALSE;
    };
    PostMessage(h, UM_PING, 0, 0);
    EXPECT_EQ(NET_WaitReceive(a, 16000), NET_WAIT_CANCELLED);
    EXPECT_EQ(real.asked, (std::vector<uint32_t>{30, 30}));
    EXPECT_EQ(vt.NowMs(), 16000u);
}

}  // namespace
