/*
 * Exercises the NET_ calls for resolving, connecting, starting up and waiting. Where the system's
 * behaviour matters the tests use real UDP sockets on this machine; where only the request or a
 * failure matters they put a scripted hook in place. ScopedBlockingHook routes waits and lookups
 * to the given hook while it is in scope, so the hook object has to be declared before it and
 * outlive it. The test that replaces the socket function or raises the start count puts both back,
 * since later tests depend on them. Leaks are found by comparing the number of open descriptors
 * before and after a failing call.
 */
#include "netlib.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "sockets.h"
#include "virtual_time_hook.h"

namespace {

// The count includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same on each call, so only the difference between two counts means anything.
int OpenFds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Records what the transport asks of its hook, and answers from a script.
class RecordingHook final : public NetBlockingHook {
public:
    std::vector<uint32_t> waits;
    std::vector<std::string> lookups;
    int32_t waitResult = 0;
    bool lookupOk = false;
    in_addr lookupAddr{};
    bool cancelInsideWait = false;
    int cancels = 0;

    // Returns at once and never looks at the socket, which is why tests using this hook can pass
    // an arbitrary number such as 3.
    int32_t Wait(SOCKET, uint32_t t) override {
        waits.push_back(t);
        if (cancelInsideWait) {
            // This runs while the transport is inside its blocking call, the one moment when a
            // cancel is expected to be accepted.
            EXPECT_TRUE(NET_CancelBlockingCall());
        }
        return waitResult;
    }
    bool Lookup(const char* name, in_addr* addr) override {
        // The address is filled in even when the lookup is scripted to fail, so success shows in
        // the return value alone.
        lookups.emplace_back(name);
        *addr = lookupAddr;
        return lookupOk;
    }
    void Cancel() override { ++cancels; }
};

// A UDP socket bound to a loopback port of the system's choice.
struct BoundSocket {
    int fd = -1;
    uint16_t port = 0;
    // Port 0 lets the system choose. A failed bind leaves fd at -1, which is how OccupyRun finds
    // out that a port is taken.
    explicit BoundSocket(uint16_t want = 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        // Bound on all addresses, as the socket made by NET_Connect is, so that both compete for
        // the same port.
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(want);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
        port = testsupport::BoundPort(fd);
    }
    ~BoundSocket() {
        // The descriptor is closed here, so an object must not be copied; runs of them are kept
        // through unique_ptr.
        if (fd >= 0) ::close(fd);
    }
};

// Finds a run of n consecutive free ports, each kept bound.
std::vector<std::unique_ptr<BoundSocket>> OccupyRun(int n, uint16_t* first) {
    for (uint16_t start = 20000; start < 60000; start = static_cast<uint16_t>(start + 97)) {
        // A run that fails partway is released when this goes out of scope, before the next start
        // is tried.
        std::vector<std::unique_ptr<BoundSocket>> held;
        bool ok = true;
        for (int i = 0; i < n && ok; ++i) {
            held.push_back(std::make_unique<BoundSocket>(static_cast<uint16_t>(start + i)));
            ok = held.back()->fd >= 0;
        }
        // One more port above the run must be free for the stepping test.
        if (ok) {
            // The probe is closed again on leaving this block, so the port above the run is free
            // when the caller gets it.
            BoundSocket probe(static_cast<uint16_t>(start + n));
            if (probe.fd >= 0) {
                *first = start;
                return held;
            }
        }
    }
    ADD_FAILURE() << "no free port run";
    // The empty vector is what the callers' ASSERTs catch; first is left as it was.
    return {};
}

TEST(NetResolve, DottedAddressNeedsNoLookup) {
    RecordingHook hook;
    ScopedBlockingHook use(&hook);
    sockaddr_in sa;
    ASSERT_EQ(NET_ResolveAddress("10.1.2.3", &sa, 2001), 1);
    EXPECT_TRUE(hook.lookups.empty());
    EXPECT_EQ(sa.sin_family, AF_INET);
    EXPECT_EQ(sa.sin_port, htons(2001));
    EXPECT_EQ(sa.sin_addr.s_addr, inet_addr("10.1.2.3"));
    // sa was never initialised, so zeros here must have been written by the call.
    const unsigned char* z = reinterpret_cast<const unsigned char*>(sa.sin_zero);
    for (std::size_t i = 0; i < sizeof sa.sin_zero; ++i) EXPECT_EQ(z[i], 0);
}

TEST(NetResolve, NamesAndTheAllOnesAddressGoToTheLookup) {
    struct Case {
        // The all-ones address has the same value that inet_addr returns for text it cannot read,
        // so it is handled like a name and sent to the lookup. The empty string goes there as
        // well, once.
        const char* host;
        bool resolves;
    } cases[] = {{"255.255.255.255", false}, {"fsp.example", true}, {"no.such.host", false}, {"", false}};
    for (const auto& c : cases) {
        RecordingHook hook;
        hook.lookupOk = c.resolves;
        hook.lookupAddr.s_addr = inet_addr("192.0.2.7");
        ScopedBlockingHook use(&hook);
        sockaddr_in sa;
        EXPECT_EQ(NET_ResolveAddress(c.host, &sa, 21), c.resolves ? 1 : 0) << c.host;
        ASSERT_EQ(hook.lookups.size(), 1u) << c.host;
        EXPECT_EQ(hook.lookups[0], c.host);
        if (c.resolves) {
            EXPECT_EQ(sa.sin_addr.s_addr, inet_addr("192.0.2.7"));
            EXPECT_EQ(sa.sin_port, htons(21));
        }
    }
}

TEST(NetResolve, DefaultLookupFindsLocalhost) {
    sockaddr_in sa;
    ASSERT_EQ(NET_ResolveAddress("localhost", &sa, 7), 1);
    EXPECT_EQ(ntohl(sa.sin_addr.s_addr) >> 24, 127u);
}

// The lookup both blocking hooks share: it must hand back the address itself,
// in network order, whether the name is a dotted address or a name.
TEST(NetLookup, FindsTheIPv4AddressOfADottedAddressOrName) {
    struct Case {
        const char* name;
        uint32_t mask;    // the bits that must match, host order
        uint32_t expect;  // host order
    } cases[] = {{"192.0.2.7", 0xFFFFFFFFu, 0xC0000207u},
                 {"10.1.2.3", 0xFFFFFFFFu, 0x0A010203u},
                 {"localhost", 0xFF000000u, 0x7F000000u}};
    for (const auto& c : cases) {
        in_addr a{};
        ASSERT_TRUE(NET_LookupIPv4(c.name, &a)) << c.name;
        EXPECT_EQ(ntohl(a.s_addr) & c.mask, c.expect) << c.name;
    }
}

TEST(NetConnect, StepsToTheNextFreePortAndNamesIt) {
    uint16_t first = 0;
    auto held = OccupyRun(1, &first);
    ASSERT_FALSE(held.empty());
    DebugCapture dbg;
    sockaddr_in srv;
    SOCKET s = NET_Connect("ignored", first, "127.0.0.1", 9, &srv);
    ASSERT_NE(s, INVALID_SOCKET);
    const sockaddr_in me = testsupport::BoundAddress(s);
    // The first port is occupied, so the call has to move up by one, and the debug line must name
    // the port it ended on.
    EXPECT_EQ(ntohs(me.sin_port), first + 1);
    EXPECT_EQ(me.sin_addr.s_addr, htonl(INADDR_ANY));
    EXPECT_TRUE(dbg.Has("NET_Connect: My port is " + std::to_string(first + 1) + "\n"));
    EXPECT_EQ(srv.sin_port, htons(9));
    NET_Disconnect(s);
}

TEST(NetConnect, ThirtyThreeTakenPortsFailWithoutLeakingTheSocket) {
    uint16_t first = 0;
    auto held = OccupyRun(33, &first);
    ASSERT_EQ(held.size(), 33u);
    // Counted after the 33 ports are taken, so that only what NET_Connect leaves open could change
    // it.
    int before = OpenFds();
    DebugCapture dbg;
    sockaddr_in srv;
    EXPECT_EQ(NET_Connect("x", first, "127.0.0.1", 9, &srv), INVALID_SOCKET);
    EXPECT_TRUE(dbg.Lines().empty());
    EXPECT_EQ(OpenFds(), before);
    // The ports tried run from first to first + 32. Freeing the last of them shows that the 33rd
    // try is really made.
    held.pop_back();  // the 33rd port frees: now it is found
    SOCKET s = NET_Connect("x", first, "127.0.0.1", 9, &srv);
    EXPECT_NE(s, INVALID_SOCKET);
    EXPECT_TRUE(dbg.Has("NET_Connect: My port is " + std::to_string(first + 32) + "\n"));
    NET_Disconnect(s);
}

TEST(NetConnect, UnresolvableServerClosesTheBoundSocket) {
    RecordingHook hook;  // every lookup fails
    ScopedBlockingHook use(&hook);
    int before = OpenFds();
    sockaddr_in srv;
    // The local port is no obstacle here, so the failure comes from the lookup. The unchanged
    // count below shows that no socket stays open.
    EXPECT_EQ(NET_Connect("x", 0, "no.such.server", 21, &srv), INVALID_SOCKET);
    EXPECT_EQ(OpenFds(), before);
}

TEST(NetConnect, PortStepWrapsFrom65535ToZero) {
    BoundSocket top(65535);
    if (top.fd < 0) GTEST_SKIP() << "port 65535 is in use";
    DebugCapture dbg;
    sockaddr_in srv;
    SOCKET s = NET_Connect("x", 65535, "127.0.0.1", 9, &srv);
    ASSERT_NE(s, INVALID_SOCKET);
    // In 16 bits 65535 + 1 is 0, and binding to 0 lets the system choose. The debug line gives the
    // number that was asked for, not the port received.
    EXPECT_TRUE(dbg.Has("NET_Connect: My port is 0\n"));
    NET_Disconnect(s);
}

// Stands in for socket() and always fails.
int FailingSocket(int, int, int) { return -1; }

TEST(NetInit, FailsWhenNoUdpSocketCanBeMade) {
    const int nBefore = NET_InitCount();
    EXPECT_EQ(NET_Init(), 1);
    NET_SetSocketFunction(&FailingSocket);
    EXPECT_EQ(NET_Init(), 0);
    sockaddr_in srv;
    EXPECT_EQ(NET_Connect("x", 0, "127.0.0.1", 9, &srv), INVALID_SOCKET);
    // Null brings the real socket function back. Without this, every later test that needs a
    // socket from the library would fail.
    NET_SetSocketFunction(nullptr);
    EXPECT_EQ(NET_Init(), 1);
    // Only the starts that succeeded are owed a shutdown.
    EXPECT_EQ(NET_InitCount(), nBefore + 2);
    // Two of the three starts succeeded, so two shutdowns bring the count back to where it was.
    NET_Done();
    NET_Done();
    EXPECT_EQ(NET_InitCount(), nBefore);
}

// Times below 500 are raised to it, 500 and above go through unchanged, and NET_INFINITE must
// reach the hook as it is.
TEST(NetWait, ShortTimeoutsAreRaisedTo500) {
    struct Case {
        uint32_t asked, waited;
    } cases[] = {{0, 500}, {1, 500}, {499, 500}, {500, 500}, {1500, 1500}, {NET_INFINITE, NET_INFINITE}};
    RecordingHook hook;
    ScopedBlockingHook use(&hook);
    for (const auto& c : cases) {
        hook.waits.clear();
        NET_WaitReceive(3, c.asked);
        ASSERT_EQ(hook.waits.size(), 1u);
        EXPECT_EQ(hook.waits[0], c.waited) << c.asked;
    }
}

TEST(NetWait, DefaultHookSeesAWaitingDatagramAndTimesOut) {
    BoundSocket rx, tx;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(rx.port);
    EXPECT_EQ(NET_WaitReceive(rx.fd, 0), 0);  // 500 ms of silence
    ASSERT_EQ(::sendto(tx.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
    EXPECT_EQ(NET_WaitReceive(rx.fd, 2000), 1);
    // A bad socket gives SOCKET_ERROR, which keeps it apart from the 0 of a timeout.
    EXPECT_EQ(NET_WaitReceive(-1, 500), SOCKET_ERROR);
}

TEST(NetWait, CancelFromInsideTheWaitEndsOnlyThatWait) {
    EXPECT_FALSE(NET_CancelBlockingCall());  // nothing runs: nothing to cancel
    RecordingHook hook;
    ScopedBlockingHook use(&hook);
    hook.cancelInsideWait = true;
    // The hook itself returns 0 here, so the cancelled result comes from the transport, which also
    // tells the hook once through Cancel.
    EXPECT_EQ(NET_WaitReceive(3, 500), NET_WAIT_CANCELLED);
    EXPECT_EQ(hook.cancels, 1);
    EXPECT_FALSE(NET_InBlockingCall());
    hook.cancelInsideWait = false;
    EXPECT_EQ(NET_WaitReceive(3, 500), 0);  // the cancel did not carry over
}

// A wait to a deadline on the hook's clock: what is left of it, without the
// 500 ms minimum, and none at all once it has passed.
TEST(NetWait, UntilADeadlineWaitsWhatIsLeftOnTheHooksClock) {
    BoundSocket rx;
    NetVirtualTimeHook vt(nullptr, 5);
    ScopedBlockingHook use(&vt);
    vt.Advance(1000);
    EXPECT_EQ(NET_NowMs(), 1000u);
    // 1040 - 1000 leaves 40 ms, passed to the hook without being raised to 500. The same deadline
    // again and the earlier one at 20 return 0 without a wait.
    EXPECT_EQ(NET_WaitReceiveUntil(rx.fd, 1040), 0);
    EXPECT_EQ(NET_NowMs(), 1040u);
    EXPECT_EQ(NET_WaitReceiveUntil(rx.fd, 1040), 0);
    EXPECT_EQ(NET_WaitReceiveUntil(rx.fd, 20), 0);
    ASSERT_EQ(vt.Waits().size(), 1u);  // the passed deadlines asked the hook nothing
    EXPECT_EQ(vt.Waits()[0].timeoutMs, 40u);
}

TEST(NetVirtualTime, SilenceAdvancesTheClockByTheWholeWait) {
    BoundSocket rx, tx;
    NetVirtualTimeHook vt(nullptr, 5);
    ScopedBlockingHook use(&vt);
    EXPECT_EQ(NET_WaitReceive(rx.fd, 8000), 0);
    EXPECT_EQ(vt.NowMs(), 8000u);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(rx.port);
    ::sendto(tx.fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    EXPECT_EQ(NET_WaitReceive(rx.fd, 8000), 1);
    // A datagram was already waiting, so the clock stays at 8000. Only the silent wait before it
    // moved the time.
    EXPECT_EQ(vt.NowMs(), 8000u);
    ASSERT_EQ(vt.Waits().size(), 2u);
    EXPECT_EQ(vt.Waits()[1].startMs, 8000u);
}

}  // namespace
