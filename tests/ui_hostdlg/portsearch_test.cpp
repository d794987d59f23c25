// The port search against the test server on loopback, and the host
// dialog's "&Search For Port". Ports without a server are sockets of the
// test's own that never answer; their probes run on virtual time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <QtTest/QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser.h"
#include "debug_capture.h"
#include "dlgqt.h"
#include "dlghook.h"
#include "fsp.h"
#include "fspserve.h"
#include "hostdlg_driver.h"
#include "sockets.h"
#include "ui_env.h"
#include "virtual_time_hook.h"

using namespace hostdlg;

namespace {

// Consecutive loopback ports: `silent` sockets that never answer, then the
// test server (unless there is none). Ports are taken above 32767, so that
// every probe also shows that a port is displayed as its positive value.
class PortBlock {
public:
    PortBlock(int silent, bool byeError = false, bool withServer = true) {
        for (int attempt = 0; attempt < 200 && !ok_; ++attempt) {
            const auto base =
                static_cast<uint16_t>(33000 + (static_cast<unsigned>(::getpid()) * 131u + attempt * 977u) % 24000u);
            ok_ = TryAt(base, silent, byeError, withServer);
        }
    }
    ~PortBlock() { CloseSilent(); }

    bool Ok() const { return ok_; }
    uint16_t First() const { return base_; }
    uint16_t Silent(int i) const { return static_cast<uint16_t>(base_ + i); }
    uint16_t ServerPort() const { return static_cast<uint16_t>(base_ + silent_.size()); }
    fspserve::Server& Server() { return *server_; }

    // Datagrams that reached silent port i so far.
    int Received(int i) {
        char buf[2048];
        while (::recv(silent_[static_cast<std::size_t>(i)], buf, sizeof buf, MSG_DONTWAIT) >= 0)
            ++counts_[static_cast<std::size_t>(i)];
        return counts_[static_cast<std::size_t>(i)];
    }
    std::vector<int> AllReceived() {
        std::vector<int> v;
        for (std::size_t i = 0; i < silent_.size(); ++i) v.push_back(Received(static_cast<int>(i)));
        return v;
    }
    std::vector<fspserve::Request> Byes() const {
        std::vector<fspserve::Request> v;
        if (server_)
            for (const auto& r : server_->Log())
                if (r.cmd == fspserve::CC_BYE) v.push_back(r);
        return v;
    }
    uint64_t ServerRequests() const { return server_ ? server_->RequestCount() : 0; }

private:
    bool TryAt(uint16_t base, int silent, bool byeError, bool withServer) {
        for (int i = 0; i < silent; ++i) {
            int s = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(base + i));
            if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                if (s >= 0) ::close(s);
                CloseSilent();
                return false;
            }
            silent_.push_back(s);
        }
        counts_.assign(silent_.size(), 0);
        if (withServer) {
            fspserve::Options o;
            o.port = static_cast<uint16_t>(base + silent);
            o.byeError = byeError;
            auto srv = std::make_unique<fspserve::Server>(o);
            if (!srv->Start()) {
                CloseSilent();
                return false;
            }
            server_ = std::move(srv);
        }
        base_ = base;
        return true;
    }
    void CloseSilent() {
        for (int s : silent_) ::close(s);
        silent_.clear();
    }

    bool ok_ = false;
    uint16_t base_ = 0;
    std::vector<int> silent_;
    std::vector<int> counts_;
    std::unique_ptr<fspserve::Server> server_;
};

// Calls the test's step at the start of every network wait, that is, while a
// probe waits for its answer; the step sees the port shown in 1017.
class DuringWaits final : public NetBlockingHook {
public:
    explicit DuringWaits(NetBlockingHook* inner) : inner_(inner) {}
    std::function<void(uint16_t probing)> step;
    HWND dialog = nullptr;
    std::vector<uint16_t> shown;  // the port in 1017 at each wait

    int32_t Wait(SOCKET s, uint32_t t) override {
        uint16_t port = 0;
        if (dialog && IsWindow(dialog)) port = static_cast<uint16_t>(std::stoul("0" + ControlText(dialog, IDC_PROBED)));
        shown.push_back(port);
        if (step) step(port);
        return inner_->Wait(s, t);
    }
    bool Lookup(const char* n, in_addr* a) override { return inner_->Lookup(n, a); }
    void Cancel() override { inner_->Cancel(); }
    // The exchange's deadlines on the inner hook's clock: on the real clock
    // they would shrink each virtual wait by the real time the last one took.
    uint64_t NowMs() override { return inner_->NowMs(); }

    // The ports probed, in order, each once per run of waits.
    std::vector<uint16_t> Probed() const {
        std::vector<uint16_t> v;
        for (uint16_t p : shown)
            if (v.empty() || v.back() != p) v.push_back(p);
        return v;
    }

private:
    NetBlockingHook* inner_;
};

class PortSearch : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        lstrcpy(host_.szHost, "127.0.0.1");
    }

    // Virtual time around the platform's hook, so that events are still
    // dispatched inside every wait.
    NetVirtualTimeHook clock_{&DlgGetBlockingHook(), 30};
    DuringWaits waits_{&clock_};

    // Runs the search dialog: types the range, presses Search; `after` runs
    // inside the dialog once the Search command has returned.
    int Search(uint16_t from, uint16_t to, std::function<void(HWND)> after = {}) {
        ScopedBlockingHook scoped(&waits_);
        return RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
            waits_.dialog = d;
            TypeText(d, IDC_FROM, std::to_string(from));
            TypeText(d, IDC_TO, std::to_string(to));
            Click(d, IDC_SEARCH);
            if (after) after(d);
        });
    }
};

using Range = std::vector<uint16_t>;
Range Ports(uint16_t first, uint16_t last) {
    Range r;
    for (uint32_t p = first; p <= last; ++p) r.push_back(static_cast<uint16_t>(p));
    return r;
}

// ---------------------------------------------------------------------------
// Finding a server.

struct FindCase {
    const char* name;
    bool byeError;   // the server answers the goodbye with CC_ERR
    int rangeAbove;  // To = server port + this
};

void PrintTo(const FindCase& c, std::ostream* os) { *os << c.name; }

class PortSearchFinds : public PortSearch, public ::testing::WithParamInterface<FindCase> {};

TEST_P(PortSearchFinds, TheServerPortEndsWithOne) {
    PortBlock ports(0, GetParam().byeError);
    ASSERT_TRUE(ports.Ok());
    const uint16_t p = ports.ServerPort();
    ASSERT_GT(p, 32767);
    host_.nHostPort = 1;

    // Real time: the range starts at the server, which answers at once.
    DuringWaits real(&DlgGetBlockingHook());
    ScopedBlockingHook scoped(&real);
    const int r = RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
        real.dialog = d;
        TypeText(d, IDC_FROM, std::to_string(p));
        TypeText(d, IDC_TO, std::to_string(p + GetParam().rangeAbove));
        Click(d, IDC_SEARCH);
    });

    EXPECT_EQ(r, 1);
    EXPECT_EQ(host_.nHostPort, p);
    ASSERT_FALSE(real.shown.empty());
    EXPECT_EQ(real.shown.front(), p) << "1017 shows the probed port as a positive number";
    const auto byes = ports.Byes();
    ASSERT_EQ(byes.size(), 1u);
    // Local port 1230, or one of the 32 above it when that is taken.
    EXPECT_GE(byes[0].clientPort, 1230);
    EXPECT_LE(byes[0].clientPort, 1262);
}

INSTANTIATE_TEST_SUITE_P(Servers, PortSearchFinds,
                         ::testing::Values(FindCase{"EmptyReply", false, 1}, FindCase{"ErrorReply", true, 1},
                                           FindCase{"WideRange", false, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

// The browser's connection holds the first free port from 1230 on (1230 on a
// machine where nobody else holds it); the probe steps up to the next free
// one (1231). The ports passed over are checked with the system: another
// program may hold some of them, and when another takes or frees one
// meanwhile, only that the probe passed the browser's port is known.
TEST_F(PortSearch, ProbeWhileTheBrowserHoldsItsPortStepsUpToTheNextFreeOne) {
    PortBlock ports(0);
    ASSERT_TRUE(ports.Ok());
    const auto before = testsupport::FreeUdpPorts(1230, 1263);
    // The browser's connection, made as the browser makes it.
    BrowserState().sHost = FSP_Connect(1230, "127.0.0.1", ports.ServerPort(), &BrowserState().saHost);
    ASSERT_NE(BrowserState().sHost, INVALID_SOCKET);
    const uint16_t browserPort = testsupport::BoundPort(BrowserState().sHost);
    EXPECT_GE(browserPort, 1230);
    const std::string browserPassedOver = testsupport::FreePortsBetween(1230, browserPort);

    const int r = RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
        TypeText(d, IDC_FROM, std::to_string(ports.ServerPort()));
        TypeText(d, IDC_TO, std::to_string(ports.ServerPort() + 1));
        Click(d, IDC_SEARCH);
    });

    const auto byes = ports.Byes();
    const uint16_t probePort = byes.empty() ? 0 : byes[0].clientPort;
    // Asked while the browser still holds its port.
    const std::string passedOver =
        probePort > browserPort ? testsupport::FreePortsBetween(static_cast<uint16_t>(browserPort + 1), probePort) : "";
    // The browser's port counts as free, as it was before; the probe's is free again.
    const bool stable = testsupport::FreeUdpPorts(1230, 1263, {browserPort, probePort}) == before;
    ResetBrowserState(BrowserState());

    EXPECT_EQ(r, 1);
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_NE(probePort, browserPort);
    EXPECT_GE(probePort, 1230);
    EXPECT_LE(probePort, 1262);
    if (stable) {
        EXPECT_EQ(browserPassedOver, "") << "the browser passed over free ports";
        EXPECT_GT(probePort, browserPort);
        EXPECT_EQ(passedOver, "") << "the probe passed over free ports";
    }
}

TEST_F(PortSearch, SilentPortsCostAFullScheduleEachThenTheServerIsFound) {
    PortBlock ports(3);
    ASSERT_TRUE(ports.Ok());
    const int r = Search(ports.First(), static_cast<uint16_t>(ports.ServerPort() + 10));

    EXPECT_EQ(r, 1);
    EXPECT_EQ(host_.nHostPort, ports.ServerPort());
    EXPECT_EQ(waits_.Probed(), Ports(ports.First(), ports.ServerPort()));
    EXPECT_EQ(ports.AllReceived(), (std::vector<int>{9, 9, 9}));
    EXPECT_GE(clock_.NowMs(), 3u * 16250u);
    // On virtual time a slow answer counts as silence and the goodbye is sent again.
    EXPECT_GE(ports.Byes().size(), 1u);
}

TEST_F(PortSearch, ExhaustedRangeStaysOpenWithTheLastPortShown) {
    // From S to S + 1 probes S only; the server right above is never asked.
    PortBlock ports(1);
    ASSERT_TRUE(ports.Ok());
    bool checked = false;
    const int r = Search(ports.First(), ports.ServerPort(), [&](HWND d) {
        EXPECT_EQ(dlgtest::ActiveModalDialog(), d);
        EXPECT_EQ(ControlText(d, IDC_PROBED), std::to_string(ports.First()));
        for (int id : {IDC_SEARCH, IDC_CANCEL, IDC_FROM, IDC_TO}) EXPECT_TRUE(IsWindowEnabled(GetDlgItem(d, id))) << id;
        checked = true;
        Click(d, IDC_CANCEL);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(ports.AllReceived(), std::vector<int>{9});
    EXPECT_EQ(ports.ServerRequests(), 0u);
}

TEST_F(PortSearch, ExhaustedRangeCanBeSearchedAgain) {
    PortBlock ports(1);
    ASSERT_TRUE(ports.Ok());
    const int r = Search(ports.First(), ports.ServerPort(), [&](HWND d) {
        TypeText(d, IDC_TO, std::to_string(ports.ServerPort() + 1));
        Click(d, IDC_SEARCH);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(host_.nHostPort, ports.ServerPort());
    EXPECT_EQ(ports.AllReceived(), std::vector<int>{18});
}

// ---------------------------------------------------------------------------
// Cancel and Close while a probe waits.

struct InterruptCase {
    const char* name;
    int silent;         // silent ports before the server
    int rangeEnd;       // To = First() + rangeEnd
    int atProbe;        // index of the probe during which the user acts
    bool cancel;        // presses Cancel
    bool closeAfter;    // then closes the window from its frame
    bool viaEventLoop;  // the click is queued and dispatched by the wait itself
    bool staysOpen;     // the range runs out: the dialog stays, then Cancel closes it
    int result;
    std::vector<int> received;  // datagrams on each silent port
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class PortSearchInterrupted : public PortSearch, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(PortSearchInterrupted, TheProbeInProgressCompletes) {
    const InterruptCase& c = GetParam();
    PortBlock ports(c.silent);
    ASSERT_TRUE(ports.Ok());
    const auto target = static_cast<uint16_t>(ports.First() + c.atProbe);
    bool acted = false;
    bool cancelDisabled = false;
    waits_.step = [&](uint16_t probing) {
        if (acted || probing != target) return;
        acted = true;
        auto act = [&, d = waits_.dialog] {
            if (c.cancel) {
                Click(d, IDC_CANCEL);
                cancelDisabled =
                    !IsWindowEnabled(GetDlgItem(d, IDC_CANCEL)) && !IsWindowEnabled(GetDlgItem(d, IDC_SEARCH));
            }
            if (c.closeAfter) CloseFromFrame(d);
        };
        if (c.viaEventLoop)
            QTimer::singleShot(0, act);
        else
            act();
    };
    bool stayed = false;
    const int r = Search(ports.First(), static_cast<uint16_t>(ports.First() + c.rangeEnd), [&](HWND d) {
        if (dlgtest::ActiveModalDialog() != d) return;
        stayed = true;
        Click(d, IDC_CANCEL);
    });

    EXPECT_TRUE(acted);
    EXPECT_EQ(stayed, c.staysOpen);
    if (c.cancel) {
        EXPECT_TRUE(cancelDisabled) << "Cancel and Search are disabled until the probe ends";
    }
    EXPECT_EQ(r, c.result);
    if (c.result == 1) {
        EXPECT_EQ(host_.nHostPort, ports.ServerPort());
    }
    EXPECT_EQ(ports.AllReceived(), c.received);
    // Never a second search inside the first: each port once, in order.
    const auto probed = waits_.Probed();
    for (std::size_t i = 1; i < probed.size(); ++i) EXPECT_EQ(probed[i], probed[i - 1] + 1);
    EXPECT_EQ(probed.back(), target) << "nothing is probed after the interrupted probe unless the search goes on";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortSearchInterrupted,
    ::testing::Values(
        InterruptCase{"CancelDuringTheFifthProbe", 6, 7, 4, true, false, true, false, 0, {9, 9, 9, 9, 9, 0}},
        InterruptCase{"CancelDuringAnAnsweredProbe", 2, 3, 2, true, false, false, false, 1, {9, 9}},
        InterruptCase{"CancelDuringTheLastProbeOfTheRange", 2, 2, 1, true, false, true, false, 0, {9, 9}},
        InterruptCase{"CloseDuringTheLastProbeIsIgnored", 3, 3, 2, false, true, false, true, 0, {9, 9, 9}},
        InterruptCase{"CloseWhileCancellingIsIgnored", 3, 4, 1, true, true, false, false, 0, {9, 9, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortSearch, CloseDuringASearchLetsItGoOnToTheServer) {
    PortBlock ports(2);
    ASSERT_TRUE(ports.Ok());
    int closes = 0;
    waits_.step = [&](uint16_t probing) {
        if (probing == ports.First() + 1 && closes++ == 0) CloseFromFrame(waits_.dialog);
    };
    const int r = Search(ports.First(), static_cast<uint16_t>(ports.ServerPort() + 1));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(host_.nHostPort, ports.ServerPort());
    EXPECT_EQ(waits_.Probed(), Ports(ports.First(), ports.ServerPort()));
    EXPECT_EQ(ports.AllReceived(), (std::vector<int>{9, 9}));
}

TEST_F(PortSearch, CloseWhileIdleSearches) {
    PortBlock ports(0);
    ASSERT_TRUE(ports.Ok());
    const int r = RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
        TypeText(d, IDC_FROM, std::to_string(ports.ServerPort()));
        TypeText(d, IDC_TO, std::to_string(ports.ServerPort() + 1));
        CloseFromFrame(d);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(host_.nHostPort, ports.ServerPort());
}

TEST_F(PortSearch, OpensWithTheDefaultRangeAndEnterCloses) {
    DebugCapture debug;
    const int r = RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
        EXPECT_EQ(ControlText(d, IDC_FROM), "21");
        EXPECT_EQ(ControlText(d, IDC_TO), "9999");
        EXPECT_EQ(ControlText(d, IDC_PROBED), "");
        EXPECT_EQ(GetFocus(), GetDlgItem(d, IDC_FROM));
        QTest::keyClick(DlgItemWidget(d, IDC_FROM), Qt::Key_Return);
        dlgtest::Pump(d);
    });
    EXPECT_EQ(r, 0);
    for (const auto& l : debug.Lines()) EXPECT_EQ(l.find("FSP_Connect"), std::string::npos) << l;
}

// ---------------------------------------------------------------------------
// A range that is no range: a message, no probe.

struct RangeCase {
    const char* name;
    std::string from, to;  // "P" stands for the server's port, "P+1" for the one above
    std::string message;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class PortSearchRefuses : public PortSearch, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(PortSearchRefuses, WithAMessageAndNoProbe) {
    const RangeCase& c = GetParam();
    PortBlock ports(0);
    ASSERT_TRUE(ports.Ok());
    auto text = [&](const std::string& s) {
        if (s == "P") return std::to_string(ports.ServerPort());
        if (s == "P+1") return std::to_string(ports.ServerPort() + 1);
        return s;
    };
    dlgtest::ExpectMessageBox(c.message, IDOK);
    bool stayed = false;
    const int r = RunModal(IDD_SEARCHPORTS, SearchPortsProc, Host(), [&](HWND d) {
        TypeText(d, IDC_FROM, text(c.from));
        TypeText(d, IDC_TO, text(c.to));
        Click(d, IDC_SEARCH);
        stayed = dlgtest::ActiveModalDialog() == d && IsWindowEnabled(GetDlgItem(d, IDC_SEARCH)) &&
                 ControlText(d, IDC_PROBED).empty();
        Click(d, IDC_CANCEL);
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(r, 0);
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_EQ(dlgtest::Boxes()[0].caption, "Keldar");
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_OK | MB_ICONEXCLAMATION});
    EXPECT_EQ(ports.ServerRequests(), 0u);
}

const std::string kFromMsg = "Please enter a valid port number in the 'From' box";
const std::string kToMsg = "Please enter a valid port number in the 'To' box";
const std::string kOrderMsg = "The 'From' port must be less than the 'To' port";

INSTANTIATE_TEST_SUITE_P(
    Ranges, PortSearchRefuses,
    ::testing::Values(RangeCase{"FromEmpty", "", "P+1", kFromMsg}, RangeCase{"FromLetters", "ftp", "P+1", kFromMsg},
                      RangeCase{"FromNegative", "-1", "P+1", kFromMsg},
                      RangeCase{"FromAbove65535", "65536", "P+1", kFromMsg},
                      RangeCase{"FromAndToBad", "x", "y", kFromMsg}, RangeCase{"ToEmpty", "P", "", kToMsg},
                      RangeCase{"ToLetters", "P", "9999x", kToMsg}, RangeCase{"ToNegative", "P", "-5", kToMsg},
                      RangeCase{"ToAbove65535", "P", "65536", kToMsg}, RangeCase{"FromEqualsTo", "P", "P", kOrderMsg},
                      RangeCase{"FromAboveTo", "P+1", "P", kOrderMsg}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The host dialog's "&Search For Port".

class SearchFromHostDialog : public PortSearch {};

TEST_F(SearchFromHostDialog, AFoundPortIsWrittenIntoThePortEdit) {
    PortBlock ports(0);
    ASSERT_TRUE(ports.Ok());
    std::string portAfter;
    const int r = RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        TypeText(d, IDC_HOSTADDR, "127.0.0.1");
        TypeText(d, IDC_HOSTPORT, "1");
        WhenDialogUp(kSearchCaption, [&](HWND s) {
            EXPECT_EQ(std::string(host_.szHost), "127.0.0.1") << "the search reads the host as typed";
            TypeText(s, IDC_FROM, std::to_string(ports.ServerPort()));
            TypeText(s, IDC_TO, std::to_string(ports.ServerPort() + 1));
            Click(s, IDC_SEARCH);
        });
        Click(d, IDC_SEARCHPORT);
        portAfter = ControlText(d, IDC_HOSTPORT);
        Click(d, IDOK);
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(portAfter, std::to_string(ports.ServerPort()));
    EXPECT_EQ(host_.nHostPort, ports.ServerPort());
    EXPECT_TRUE(dlgtest::Boxes().empty());
}

TEST_F(SearchFromHostDialog, NothingFoundSaysSoAndLeavesThePort) {
    PortBlock ports(1);
    ASSERT_TRUE(ports.Ok());
    ScopedBlockingHook scoped(&waits_);
    dlgtest::ExpectMessageBox("No port was found", IDOK);
    std::string portAfter;
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        TypeText(d, IDC_HOSTADDR, "127.0.0.1");
        TypeText(d, IDC_HOSTPORT, "77");
        WhenDialogUp(kSearchCaption, [&](HWND s) {
            TypeText(s, IDC_FROM, std::to_string(ports.First()));
            TypeText(s, IDC_TO, std::to_string(ports.First() + 1));
            Click(s, IDC_SEARCH);  // the range is exhausted: the dialog stays
            Click(s, IDC_CANCEL);
        });
        Click(d, IDC_SEARCHPORT);
        portAfter = ControlText(d, IDC_HOSTPORT);
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(portAfter, "77");
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_EQ(dlgtest::Boxes()[0].caption, "Keldar");
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_OK});
}

TEST_F(SearchFromHostDialog, UnresolvableHostCannotConnectOnce) {
    dlgtest::ExpectMessageBox("Unable to connect!", IDOK);
    dlgtest::ExpectMessageBox("No port was found", IDOK);
    int searchResult = -1;
    RunModal(IDD_SELECTHOST, SelectHostDlgProc, Host(), [&](HWND d) {
        TypeText(d, IDC_HOSTADDR, "no-such-host.invalid");
        TypeText(d, IDC_HOSTPORT, "5");
        WhenDialogUp(kSearchCaption, [&](HWND s) {
            TypeText(s, IDC_FROM, "100");
            TypeText(s, IDC_TO, "200");
            Click(s, IDC_SEARCH);
            searchResult = dlgtest::ActiveModalDialog() == s ? 2 : 0;
        });
        Click(d, IDC_SEARCHPORT);
        EXPECT_EQ(ControlText(d, IDC_HOSTPORT), "5");
        Click(d, IDCANCEL);
    });
    EXPECT_EQ(searchResult, 0) << "the search dialog ended at the first failed connect";
    ASSERT_EQ(dlgtest::Boxes().size(), 2u);
    EXPECT_EQ(dlgtest::Boxes()[0].text, "Unable to connect!");
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_OK});
    EXPECT_EQ(dlgtest::Boxes()[1].text, "No port was found");
}

}  // namespace
