// The message format, the exchange's schedule and its acceptance rules,
// against a hand-driven peer socket on loopback, on virtual time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "fsp.h"
#include "sockets.h"
#include "virtual_time_hook.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t Fold(uint32_t acc) {
    acc &= 0xFFFF;
    return static_cast<uint8_t>((acc + (acc >> 8)) & 0xFF);
}

// A reply as a server lays it out, summed from 0.
Bytes Reply(uint8_t cmd, const uint8_t keyBytes[2], uint16_t seq, uint32_t pos, const Bytes& data,
            std::size_t extra = 0) {
    Bytes v(12 + data.size() + extra, 0);
    v[0] = cmd;
    v[2] = keyBytes[0];
    v[3] = keyBytes[1];
    v[4] = static_cast<uint8_t>(seq & 0xFF);
    v[5] = static_cast<uint8_t>(seq >> 8);
    v[6] = static_cast<uint8_t>(data.size() >> 8);
    v[7] = static_cast<uint8_t>(data.size() & 0xFF);
    v[8] = static_cast<uint8_t>(pos >> 24);
    v[9] = static_cast<uint8_t>(pos >> 16);
    v[10] = static_cast<uint8_t>(pos >> 8);
    v[11] = static_cast<uint8_t>(pos);
    std::copy(data.begin(), data.end(), v.begin() + 12);
    uint32_t acc = 0;
    for (uint8_t b : v) acc += b;
    v[1] = Fold(acc);
    return v;
}

struct Request {
    uint8_t cmd;
    uint16_t seq;
    uint16_t len;
    uint32_t pos;
    Bytes bytes;
    bool sumOk;
};

int BindLoopback(uint16_t* port) {
    int fd = testsupport::BindLoopback();
    *port = testsupport::BoundPort(fd);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    return fd;
}

// Plays the server: a loopback socket the exchange talks to, driven by the
// test from inside each wait.
class Peer {
public:
    Peer() {
        fd_ = BindLoopback(&port_);
        other_ = BindLoopback(&otherPort_);
        addr_.sin_family = AF_INET;
        addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr_.sin_port = htons(port_);
    }
    ~Peer() {
        ::close(fd_);
        ::close(other_);
    }
    const sockaddr_in* Addr() const { return &addr_; }

    // Reads every request that has arrived.
    std::vector<Request> Drain() {
        std::vector<Request> got;
        for (;;) {
            uint8_t b[2000];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 0) break;
            client_ = from;
            Request r{};
            r.bytes.assign(b, b + n);
            if (n >= 12) {
                r.cmd = b[0];
                r.seq = static_cast<uint16_t>(b[4] | (b[5] << 8));
                r.len = static_cast<uint16_t>((b[6] << 8) | b[7]);
                r.pos = (uint32_t(b[8]) << 24) | (uint32_t(b[9]) << 16) | (uint32_t(b[10]) << 8) | b[11];
                uint32_t acc = static_cast<uint32_t>(n);
                for (ssize_t i = 0; i < n; ++i) acc += (i == 1) ? 0 : b[i];
                r.sumOk = Fold(acc) == b[1];
            }
            got.push_back(r);
            all_.push_back(r);
        }
        return got;
    }
    void Send(const Bytes& d, bool fromOtherPort = false) {
        ::sendto(fromOtherPort ? other_ : fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&client_),
                 sizeof client_);
    }
    const std::vector<Request>& All() const { return all_; }

private:
    int fd_, other_;
    uint16_t port_, otherPort_;
    sockaddr_in addr_{};
    sockaddr_in client_{};
    std::vector<Request> all_;
};

// Runs the test's script at the start of every wait, then waits on virtual time.
class ScriptHook final : public NetBlockingHook {
public:
    explicit ScriptHook(std::function<void(int)> script) : vt_(nullptr, 5), script_(std::move(script)) {}
    int32_t Wait(SOCKET s, uint32_t t) override {
        t_ = t;
        cancelled_ = false;
        script_(n_++);
        // A wait cancelled by its script ends at once: no time passes.
        if (cancelled_) return 0;
        return vt_.Wait(s, t);
    }
    // The time-out of the wait whose script runs.
    uint32_t NextTimeout() const { return t_; }
    bool Lookup(const char* n, in_addr* a) override { return vt_.Lookup(n, a); }
    void Cancel() override {
        cancelled_ = true;
        vt_.Cancel();
    }
    uint64_t NowMs() override { return vt_.NowMs(); }
    NetVirtualTimeHook& Clock() { return vt_; }
    std::vector<uint32_t> Timeouts() const {
        std::vector<uint32_t> t;
        for (const auto& w : vt_.Waits()) t.push_back(w.timeoutMs);
        return t;
    }

private:
    NetVirtualTimeHook vt_;
    std::function<void(int)> script_;
    int n_ = 0;
    uint32_t t_ = 0;
    bool cancelled_ = false;
};

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(FSP_Init(), 1);
        uint16_t p;
        client_ = BindLoopback(&p);
        int fl = ::fcntl(client_, F_GETFL);
        ::fcntl(client_, F_SETFL, fl & ~O_NONBLOCK);
        ResetExchange(0x5555);
    }
    void TearDown() override { ::close(client_); }
    // The exchange as at program start, then a known sequence number and key.
    static void ResetExchange(uint16_t k) {
        FSP_ResetExchange();
        FSP_Exchange().myseq = 0x0100;
        FSP_Exchange().key = k;
    }
    void KeyBytes(uint8_t out[2]) const { std::memcpy(out, &FSP_Exchange().key, 2); }

    int client_ = -1;
    const uint16_t* const netLen_ = &FSP_Exchange().client_net_len;  // the extra block of requests
    Peer peer_;
};

TEST(Checksum, StartValuesAndFolding) {
    uint8_t zero[12] = {};
    EXPECT_EQ(FSP_UBufChecksum(zero, 12, 0), 12);
    EXPECT_EQ(FSP_UBufChecksum(zero, 12, 1), 0);

    // Bytes adding up to 0x01FF fold to 0x00; to 0xFFFF fold to 0xFE.
    uint8_t a[14] = {};
    a[12] = 0xFF;
    a[13] = 0xFF;
    a[0] = 0x01;
    EXPECT_EQ(FSP_UBufChecksum(a, 14, 1), 0x00);
    // A sum byte that is not 0 is taken as 0, and left at 0.
    uint8_t s[12] = {};
    s[1] = 0x77;
    EXPECT_EQ(FSP_UBufChecksum(s, 12, 1), 0);
    EXPECT_EQ(s[1], 0);
    // 257 bytes of 0xFF besides the sum byte add up to 0xFFFF.
    std::vector<uint8_t> f(258, 0xFF);
    EXPECT_EQ(FSP_UBufChecksum(f.data(), static_cast<uint16_t>(f.size()), 1), 0xFE);
}

TEST(SetUBuf, LayoutOfRequests) {
    UBUF u;
    EXPECT_EQ(FSP_SetUBuf(&u, CC_BYE, 0x1234, 0, 0, nullptr, 0, nullptr, 0), 12);
    const auto* b = reinterpret_cast<const uint8_t*>(&u);
    EXPECT_EQ(b[0], CC_BYE);
    EXPECT_EQ(b[6] | b[7] | b[8] | b[9] | b[10] | b[11], 0);

    const uint8_t extra[2] = {0x03, 0x00};
    EXPECT_EQ(FSP_SetUBuf(&u, CC_GET_DIR, 0, 0, 0x01020304, "abc", 4, extra, 2), 18);
    EXPECT_EQ(b[6], 0x00);
    EXPECT_EQ(b[7], 0x04);  // the NUL counted, the extra block not
    EXPECT_EQ(b[8], 0x01);
    EXPECT_EQ(b[11], 0x04);
    EXPECT_EQ(std::memcmp(b + 12, "abc\0\x03\x00", 6), 0);
    UBUF copy = u;
    EXPECT_EQ(b[1], FSP_UBufChecksum(&copy, 18, 0));

    // Requests that differ only in the low bits of seq are summed differently.
    UBUF u1, u2;
    FSP_SetUBuf(&u1, CC_GET_DIR, 7, 0x0100, 0, "a", 2, nullptr, 0);
    FSP_SetUBuf(&u2, CC_GET_DIR, 7, 0x0101, 0, "a", 2, nullptr, 0);
    EXPECT_NE(u1.sum, u2.sum);
}

TEST(SetUBuf, RefusesBlocksBeyond768WithoutWriting) {
    DebugCapture dbg;
    std::vector<char> path(767, 'p');
    const uint8_t extra[2] = {0x03, 0x00};
    UBUF u;
    std::memset(&u, 0xEE, sizeof u);
    EXPECT_EQ(FSP_SetUBuf(&u, CC_GET_DIR, 0, 0, 0, path.data(), 767, extra, 2), 0);
    EXPECT_EQ(u.cmd, 0xEE);
    EXPECT_EQ(dbg.Lines().size(), 1u);
    EXPECT_EQ(FSP_SetUBuf(&u, CC_GET_DIR, 0, 0, 0, path.data(), 766, extra, 2), 780);

    // The exchange then sends nothing and fails.
    Peer peer;
    EXPECT_EQ(FSP_Interact(3, peer.Addr(), CC_GET_DIR, 0, 767, path.data(), 2, extra), nullptr);
    EXPECT_TRUE(peer.Drain().empty());
}

// When each transmission left, on the virtual clock: the waits added up.
std::vector<uint64_t> SendTimes(const std::vector<uint32_t>& waits) {
    std::vector<uint64_t> at{0};
    for (std::size_t i = 0; i + 1 < waits.size(); ++i) at.push_back(at.back() + waits[i]);
    return at;
}

// The schedule's steps of 500, 750, 1000, 2000, 4000 and 8000 ms, the one of
// 2000 split at 2.75 s and 3.25 s (when a server takes a retransmission whose
// reply it lost), the one of 8000 into two of 4000; the give-up comes when it
// always came, 16.25 s after the first transmission.
TEST_F(Exchange, SilentServerAtPositionZeroGivesUpAfter16250ms) {
    ScriptHook hook([](int) {});
    ScopedBlockingHook use(&hook);
    DebugCapture dbg;
    const uint16_t k0 = FSP_Exchange().key, s0 = FSP_Exchange().myseq;
    EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_DIR, 0, 1, "", 2, netLen_), nullptr);
    EXPECT_EQ(hook.Timeouts(), (std::vector<uint32_t>{500, 750, 1000, 500, 500, 1000, 4000, 4000, 4000}));
    EXPECT_EQ(SendTimes(hook.Timeouts()), (std::vector<uint64_t>{0, 500, 1250, 2250, 2750, 3250, 4250, 8250, 12250}));
    EXPECT_EQ(hook.Clock().NowMs(), 16250u);
    auto reqs = peer_.Drain();
    ASSERT_EQ(reqs.size(), 9u);
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].seq, 0x0100 | (i & 3)) << i;
        EXPECT_TRUE(reqs[i].sumOk) << i;
        EXPECT_EQ(reqs[i].bytes.size(), 15u);
    }
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_Interact: Remote server not responding."});
    EXPECT_EQ(FSP_Exchange().key, k0);
    EXPECT_EQ(FSP_Exchange().myseq, s0);
}

// env_timeout counts the schedule's steps: the first two are made whatever
// it holds, and each further step it allows adds that step's transmissions.
TEST_F(Exchange, EnvTimeoutCountsStepsOfTheSchedule) {
    const struct {
        int16_t env_timeout;
        std::size_t sent;
        uint64_t givenUpAt;
    } cases[] = {{0, 2, 1250}, {3, 3, 2250}, {4, 6, 4250}, {5, 7, 8250}, {6, 9, 16250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env_timeout);
        ScriptHook hook([](int) {});
        ScopedBlockingHook use(&hook);
        const int16_t old = FSP_Exchange().env_timeout;
        FSP_Exchange().env_timeout = c.env_timeout;
        EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_BYE, 0, 0, nullptr, 0, nullptr), nullptr);
        FSP_Exchange().env_timeout = old;
        EXPECT_EQ(peer_.Drain().size(), c.sent);
        EXPECT_EQ(hook.Clock().NowMs(), c.givenUpAt);
    }
}

// Past 4.25 s no wait is longer than 4 s, however long the server stays
// silent at a non-zero position, and the exchange never gives up there.
TEST_F(Exchange, NonZeroPositionNeverGivesUpAndWaitsAtMost4s) {
    uint8_t kb[2] = {0xAB, 0xCD};
    constexpr int kAnswered = 300;  // a silence of about 20 minutes
    ScriptHook hook([&](int n) {
        auto got = peer_.Drain();
        if (n == kAnswered) peer_.Send(Reply(CC_GET_FILE, kb, got.back().seq, 768, Bytes(768, 'x')));
    });
    ScopedBlockingHook use(&hook);
    RUBUF* r = FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 768, 2, "f", 2, netLen_);
    ASSERT_NE(r, nullptr);
    const std::vector<uint32_t> waits = hook.Timeouts();
    ASSERT_EQ(waits.size(), kAnswered + 1u);
    EXPECT_EQ(std::vector<uint32_t>(waits.begin(), waits.begin() + 6),
              (std::vector<uint32_t>{500, 750, 1000, 500, 500, 1000}));
    for (std::size_t i = 6; i < waits.size(); ++i) ASSERT_EQ(waits[i], 4000u) << i;
    ASSERT_EQ(peer_.All().size(), kAnswered + 1u);
    for (std::size_t i = 0; i < peer_.All().size(); ++i) EXPECT_EQ(peer_.All()[i].seq & 3, i & 3) << i;
    EXPECT_EQ(r->len, 768);
    EXPECT_EQ(r->pos, 768u);
    EXPECT_EQ(r->cmd, CC_GET_FILE);
    EXPECT_EQ(FSP_Exchange().myseq, 0x0104);
    uint8_t now[2];
    std::memcpy(now, &FSP_Exchange().key, 2);
    EXPECT_EQ(now[0], 0xAB);
    EXPECT_EQ(now[1], 0xCD);
}

TEST_F(Exchange, ReplyToAnEarlierTransmissionIsAccepted) {
    uint8_t kb[2] = {1, 2};
    ScriptHook hook([&](int n) {
        peer_.Drain();
        if (n == 2) peer_.Send(Reply(CC_GET_DIR, kb, 0x0100 | 0, 0, {}));  // answers the first copy
    });
    ScopedBlockingHook use(&hook);
    ASSERT_NE(FSP_Interact(client_, peer_.Addr(), CC_GET_DIR, 0, 1, "", 2, netLen_), nullptr);
    EXPECT_EQ(peer_.All().size(), 3u);
}

// Each kind of unacceptable datagram, sent first, then a good reply.
struct BadCase {
    const char* name;
    std::function<void(Peer&, uint16_t seq, const uint8_t kb[2])> send;
    const char* line;  // nullptr: ignored without a line
};

TEST_F(Exchange, UnacceptableDatagramsAreIgnoredWithTheirLines) {
    const uint8_t kb0[2] = {9, 9};
    const BadCase cases[] = {
        {"other sender", [](Peer& p, uint16_t s, const uint8_t k[2]) { p.Send(Reply(CC_GET_DIR, k, s, 0, {}), true); },
         nullptr},
        {"short", [](Peer& p, uint16_t, const uint8_t*) { p.Send(Bytes(11, 0)); },
         "FSP_Interact: Block received is too small!\n"},
        {"empty", [](Peer& p, uint16_t, const uint8_t*) { p.Send(Bytes()); },
         "FSP_Interact: Block received is too small!\n"},
        {"longer than 12 + 8192",
         [](Peer& p, uint16_t s, const uint8_t k[2]) { p.Send(Reply(CC_GET_DIR, k, s, 0, Bytes(8193, 1))); },
         "FSP_Interact: Block received is too small!\n"},
        {"checksum",
         [](Peer& p, uint16_t s, const uint8_t k[2]) {
             Bytes d = Reply(CC_GET_DIR, k, s, 0, {1, 2, 3});
             d[1] ^= 0x5A;
             p.Send(d);
         },
         "FSP_Interact: Block received with wrong checksum!\n"},
        {"late reply to the previous request",
         [](Peer& p, uint16_t s, const uint8_t k[2]) {
             p.Send(Reply(CC_GET_DIR, k, static_cast<uint16_t>(s - 4), 0, {}));
         },
         "FSP_Interact: Wrong sequence (got 252, expected 256)\n"},
        {"len beyond the bytes",
         [](Peer& p, uint16_t s, const uint8_t k[2]) {
             Bytes d = Reply(CC_GET_DIR, k, s, 0, Bytes(20, 7));
             d.resize(12 + 10);  // claims 20, carries 10; summed again so only len is wrong
             d[1] = 0;
             uint32_t acc = 0;
             for (uint8_t b : d) acc += b;
             d[1] = Fold(acc);
             p.Send(d);
         },
         "FSP_Interact: Buffer size too small!\n"},
        {"reply to another command",
         [](Peer& p, uint16_t s, const uint8_t k[2]) { p.Send(Reply(CC_GET_FILE, k, s, 0, {})); },
         "FSP_Interact: Wrong command (got 0x42, expected 0x41)\n"},
        {"reply for another position",
         [](Peer& p, uint16_t s, const uint8_t k[2]) { p.Send(Reply(CC_GET_DIR, k, s, 768, {})); },
         "FSP_Interact: Wrong position (got 768, expected 0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetExchange(0x1111);
        const uint8_t good[2] = {0x42, 0x24};
        ScriptHook hook([&](int n) {
            auto got = peer_.Drain();
            if (n == 0) c.send(peer_, got.back().seq, kb0);
            if (n == 1) peer_.Send(Reply(CC_GET_DIR, good, got.empty() ? 0x0100 : got.back().seq, 0, {5}));
        });
        ScopedBlockingHook use(&hook);
        DebugCapture dbg;
        RUBUF* r = FSP_Interact(client_, peer_.Addr(), CC_GET_DIR, 0, 1, "", 2, netLen_);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->len, 1);
        EXPECT_EQ(r->buf[0], 5);
        // The bad datagram (at virtual time 0) left the wait's deadline where it
        // was; no retransmission happened.
        EXPECT_EQ(hook.Timeouts(), (std::vector<uint32_t>{500, 500}));
        EXPECT_EQ(peer_.Drain().size(), 0u);
        if (c.line) {
            EXPECT_EQ(dbg.Lines(), std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(dbg.Lines().empty());
        }
        uint8_t now[2];
        std::memcpy(now, &FSP_Exchange().key, 2);
        EXPECT_EQ(now[0], 0x42);
        EXPECT_EQ(FSP_Exchange().myseq, 0x0104);
    }
}

// Which replies answer which request: the command echoed (or CC_ERR), and for
// listings and files the position echoed too, unless it is an error.
TEST_F(Exchange, ReplyMustCarryTheRequestsCommandAndPosition) {
    struct Case {
        const char* name;
        uint8_t reqCmd;
        uint32_t reqPos;
        uint8_t replyCmd;
        uint32_t replyPos;
        bool accepted;
    };
    const Case cases[] = {
        {"file block echoed", CC_GET_FILE, 768, CC_GET_FILE, 768, true},
        {"error at the file's position", CC_GET_FILE, 768, CC_ERR, 768, true},
        {"listing reply to a file request", CC_GET_FILE, 768, CC_GET_DIR, 768, false},
        {"file reply at position 0 for 768", CC_GET_FILE, 768, CC_GET_FILE, 0, false},
        {"file reply at 0xFFFFFF00 for 0", CC_GET_FILE, 0, CC_GET_FILE, 0xFFFFFF00u, false},
        // An error ends the transfer wherever it points: it carries no data.
        {"error at position 0 for 768", CC_GET_FILE, 768, CC_ERR, 0, true},
        {"error at 0xFFFFFFFF for a listing block", CC_GET_DIR, 1536, CC_ERR, 0xFFFFFFFFu, true},
        {"listing block echoed", CC_GET_DIR, 1536, CC_GET_DIR, 1536, true},
        {"listing reply for the next block", CC_GET_DIR, 0, CC_GET_DIR, 768, false},
        {"goodbye: position not compared", CC_BYE, 0, CC_BYE, 1234, true},
        {"file reply to a goodbye", CC_BYE, 0, CC_GET_FILE, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetExchange(0x1111);
        const uint8_t kTested[2] = {0x71, 0x17}, kGood[2] = {0x42, 0x24};
        ScriptHook hook([&](int n) {
            auto got = peer_.Drain();
            const uint16_t seq = got.empty() ? 0x0100 : got.back().seq;
            if (n == 0) peer_.Send(Reply(c.replyCmd, kTested, seq, c.replyPos, {1}));
            if (n == 1) peer_.Send(Reply(c.reqCmd, kGood, seq, c.reqPos, {2}));
        });
        ScopedBlockingHook use(&hook);
        DebugCapture dbg;
        RUBUF* r = FSP_Interact(client_, peer_.Addr(), c.reqCmd, c.reqPos, 2, "f", 2, netLen_);
        ASSERT_NE(r, nullptr);
        uint8_t now[2];
        std::memcpy(now, &FSP_Exchange().key, 2);
        if (c.accepted) {
            EXPECT_EQ(r->buf[0], 1);
            EXPECT_EQ(r->cmd, c.replyCmd);
            EXPECT_EQ(r->pos, c.replyPos);
            EXPECT_EQ(now[0], 0x71);
            EXPECT_TRUE(dbg.Lines().empty());
        } else {
            // Ignored like a late reply: key and sequence stay, the wait goes on.
            EXPECT_EQ(r->buf[0], 2);
            EXPECT_EQ(r->cmd, c.reqCmd);
            EXPECT_EQ(now[0], 0x42);
            ASSERT_EQ(dbg.Lines().size(), 1u);
            EXPECT_EQ(dbg.Lines()[0].rfind("FSP_Interact: Wrong ", 0), 0u) << dbg.Lines()[0];
            EXPECT_EQ(hook.Timeouts(), (std::vector<uint32_t>{500, 500}));
        }
        EXPECT_EQ(FSP_Exchange().myseq, 0x0104);
        peer_.Drain();
    }
}

// A stream of datagrams the exchange must ignore, one every 450 ms of virtual
// time, while the server itself stays silent: the waits end on their
// deadlines, so the schedule is exactly that of a silent server.
TEST_F(Exchange, FloodOfIgnoredDatagramsMovesNoDeadline) {
    struct Kind {
        const char* name;
        std::function<Bytes(uint16_t seq, const uint8_t kb[2])> make;
        bool fromOtherPort;
        const char* line;  // written once per datagram; nullptr: none
    };
    const Kind kinds[] = {
        {"other sender", [](uint16_t s, const uint8_t* k) { return Reply(CC_GET_FILE, k, s, 0, {1}); }, true, nullptr},
        {"too small", [](uint16_t, const uint8_t*) { return Bytes(7, 0); }, false,
         "FSP_Interact: Block received is too small!\n"},
        {"bad checksum",
         [](uint16_t s, const uint8_t* k) {
             Bytes d = Reply(CC_GET_FILE, k, s, 0, {1});
             d[1] ^= 1;
             return d;
         },
         false, "FSP_Interact: Block received with wrong checksum!\n"},
        {"wrong sequence",
         [](uint16_t s, const uint8_t* k) { return Reply(CC_GET_FILE, k, static_cast<uint16_t>(s + 4), 0, {1}); },
         false, nullptr},
        {"bad length",
         [](uint16_t s, const uint8_t* k) {
             Bytes d = Reply(CC_GET_FILE, k, s, 0, {1, 2});
             d[7] = 200;  // claims more than it carries
             d[1] = 0;
             uint32_t acc = 0;
             for (uint8_t b : d) acc += b;
             d[1] = Fold(acc);
             return d;
         },
         false, "FSP_Interact: Buffer size too small!\n"},
        {"wrong command", [](uint16_t s, const uint8_t* k) { return Reply(CC_GET_DIR, k, s, 0, {1}); }, false,
         "FSP_Interact: Wrong command (got 0x41, expected 0x42)\n"},
        {"wrong position", [](uint16_t s, const uint8_t* k) { return Reply(CC_GET_FILE, k, s, 768, {1}); }, false,
         "FSP_Interact: Wrong position (got 768, expected 0)\n"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ResetExchange(0x1111);
        const uint16_t k0 = FSP_Exchange().key;
        const uint8_t kb[2] = {0x66, 0x77};
        std::vector<uint64_t> sentAt;
        uint64_t nextJunk = 450;
        int junk = 0;
        ScriptHook* self = nullptr;
        uint16_t lastSeq = 0x0100;
        ScriptHook hook([&](int) {
            NetVirtualTimeHook& clock = self->Clock();
            for (const auto& r : peer_.Drain()) {
                sentAt.push_back(clock.NowMs());
                lastSeq = r.seq;
            }
            const uint64_t now = clock.NowMs();
            const uint32_t t = self->NextTimeout();
            // The next junk datagram lands inside this wait; stop after a
            // minute, so a wait that never ends cannot hang the test.
            if (nextJunk < now + t && nextJunk < 60000) {
                clock.Advance(nextJunk - now);
                peer_.Send(kind.make(lastSeq, kb), kind.fromOtherPort);
                nextJunk += 450;
                ++junk;
            }
        });
        self = &hook;
        ScopedBlockingHook use(&hook);
        DebugCapture dbg;
        EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 0, 2, "f", 2, netLen_), nullptr);
        EXPECT_EQ(sentAt, (std::vector<uint64_t>{0, 500, 1250, 2250, 2750, 3250, 4250, 8250, 12250}));
        EXPECT_EQ(hook.Clock().NowMs(), 16250u);
        EXPECT_EQ(junk, 36);  // 450, 900, ..., 16200: every one came during a wait
        if (kind.line) {
            EXPECT_EQ(dbg.Count(kind.line), static_cast<std::size_t>(junk));
        }
        ASSERT_FALSE(dbg.Lines().empty());
        EXPECT_EQ(dbg.Lines().back(), "FSP_Interact: Remote server not responding.");
        EXPECT_EQ(FSP_Exchange().key, k0);
        EXPECT_EQ(FSP_Exchange().myseq, 0x0100);
        // Every one was read: nothing is left on the socket.
        pollfd p{client_, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
}

TEST_F(Exchange, SmallestAndLargestRepliesAreAccepted) {
    for (std::size_t n : {std::size_t{0}, std::size_t{768}, std::size_t{1024}, std::size_t{1452}, std::size_t{8192}}) {
        const uint8_t kb[2] = {3, 4};
        ScriptHook hook([&](int) { peer_.Send(Reply(CC_GET_FILE, kb, peer_.Drain().back().seq, 0, Bytes(n, 0xC3))); });
        ScopedBlockingHook use(&hook);
        RUBUF* r = FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 0, 2, "f", 2, netLen_);
        ASSERT_NE(r, nullptr) << n;
        EXPECT_EQ(r->len, n);
        if (n) {
            EXPECT_EQ(r->buf[n - 1], 0xC3);
        }
        EXPECT_EQ(r->sum, 0);
    }
}

TEST_F(Exchange, ErrorReplyAdvancesKeyAndSequenceAndCountsAsGoodbye) {
    const uint8_t kb[2] = {0x10, 0x20};
    ScriptHook hook([&](int) {
        auto got = peer_.Drain();
        std::string msg = "no such file";
        peer_.Send(Reply(CC_ERR, kb, got.back().seq, 0, Bytes(msg.begin(), msg.end() + 1)));
    });
    ScopedBlockingHook use(&hook);
    FSP_Exchange().myseq = 0xFFFC;  // wraps to 0 on acceptance
    EXPECT_EQ(FSP_StopInteract(client_, peer_.Addr()), 1);
    EXPECT_EQ(FSP_Exchange().myseq, 0);
    uint8_t now[2];
    std::memcpy(now, &FSP_Exchange().key, 2);
    EXPECT_EQ(now[0], 0x10);
    EXPECT_EQ(now[1], 0x20);
    ASSERT_EQ(peer_.All().size(), 1u);
    EXPECT_EQ(peer_.All()[0].cmd, CC_BYE);
    EXPECT_EQ(peer_.All()[0].bytes.size(), 12u);
    // The next request carries the new key as received.
    EXPECT_EQ(FSP_StopInteract(client_, peer_.Addr()), 1);
    ASSERT_EQ(peer_.All().size(), 2u);
    EXPECT_EQ(peer_.All()[1].bytes[2], 0x10);
    EXPECT_EQ(peer_.All()[1].bytes[3], 0x20);
    EXPECT_EQ(peer_.All()[1].seq, 0);  // myseq had wrapped to 0
}

TEST_F(Exchange, CancelledWaitReturnsAtOnceAndSendsNothingMore) {
    ScriptHook hook([&](int n) {
        if (n == 1) {
            EXPECT_TRUE(NET_CancelBlockingCall());
        }
    });
    ScopedBlockingHook use(&hook);
    DebugCapture dbg;
    const uint16_t k0 = FSP_Exchange().key, s0 = FSP_Exchange().myseq;
    EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 4096, 2, "f", 2, netLen_), nullptr);
    EXPECT_EQ(peer_.Drain().size(), 2u);
    EXPECT_EQ(FSP_Exchange().key, k0);
    // Moved on, so that a late reply to the abandoned request is refused.
    EXPECT_EQ(FSP_Exchange().myseq, static_cast<uint16_t>((s0 + 4) & 0xFFFC));
}

// The server has answered a request whose wait was cancelled and holds a new
// key: the next request must carry that key, or the server ignores it. The
// reply hands over its key (and nothing else) however late the next request
// is made: one already waiting is read before the request leaves; one that
// comes while the request waits makes it go out again at once with the key.
TEST_F(Exchange, ReplyToACancelledRequestLendsItsKeyToTheNextRequestHoweverLate) {
    enum class When { AlreadyThere, DuringTheNextWait, Never };
    struct Case {
        const char* name;
        When when;
        bool corrupt;       // the reply's checksum is wrong
        uint32_t replyPos;  // the position the reply names
        bool taken;
    };
    const Case cases[] = {
        {"reply already there", When::AlreadyThere, false, 4096, true},
        {"reply during the next request's wait", When::DuringTheNextWait, false, 4096, true},
        {"no reply", When::Never, false, 4096, false},
        {"corrupt reply is not taken", When::AlreadyThere, true, 4096, false},
        {"corrupt reply during the wait is not taken", When::DuringTheNextWait, true, 4096, false},
        {"reply for another position is not taken", When::DuringTheNextWait, false, 0, false},
    };
    const uint8_t k0[2] = {0x55, 0x55}, k1[2] = {0xA1, 0x1A}, k2[2] = {0xB2, 0x2B};
    for (const auto& c : cases) {
        // How long after the cancel the next request is made: the user's
        // answer to the failure box.
        for (uint64_t lateMs : {100u, 1500u, 10000u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(lateMs) + " ms late");
            ResetExchange(0x5555);
            // Plays a server with a key hold: it moved to k1 when it answered
            // the cancelled request, and ignores the next one until it
            // carries k1.
            const Bytes serverKey = c.taken ? Bytes(k1, k1 + 2) : Bytes(k0, k0 + 2);
            struct Sent {
                Bytes key;
                uint16_t seq;
                uint64_t atMs;
            };
            std::vector<Sent> next;
            ScriptHook* self = nullptr;
            const auto cancelledReply = [&] {
                Bytes d = Reply(CC_GET_FILE, k1, 0x0100, c.replyPos, {1});
                if (c.corrupt) d[1] ^= 1;
                return d;
            };
            ScriptHook hook([&](int n) {
                NetVirtualTimeHook& clock = self->Clock();
                const auto got = peer_.Drain();
                if (n == 0) {
                    clock.Advance(100);
                    if (c.when == When::AlreadyThere) peer_.Send(cancelledReply());
                    EXPECT_TRUE(NET_CancelBlockingCall());
                    return;
                }
                for (const auto& r : got) {
                    if (r.pos != 8192) continue;
                    next.push_back({Bytes(r.bytes.begin() + 2, r.bytes.begin() + 4), r.seq, clock.NowMs()});
                    // A test that fails still ends: the hold is over after a few.
                    if (next.back().key == serverKey || next.size() > 4)
                        peer_.Send(Reply(CC_GET_FILE, k2, r.seq, 8192, {2}));
                }
                if (n == 1 && c.when == When::DuringTheNextWait) peer_.Send(cancelledReply());
            });
            self = &hook;
            ScopedBlockingHook use(&hook);
            EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 4096, 2, "f", 2, netLen_), nullptr);
            EXPECT_EQ(FSP_Exchange().key, 0x5555);  // a cancelled exchange takes nothing itself
            hook.Clock().Advance(lateMs);
            DebugCapture dbg;
            RUBUF* r = FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 8192, 2, "f", 2, netLen_);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->buf[0], 2);  // the cancelled request's data is never handed out

            // The next request leaves at once, and goes again at once when
            // the key comes during its wait.
            const bool resent = c.taken && c.when == When::DuringTheNextWait;
            ASSERT_EQ(next.size(), resent ? 2u : 1u);
            EXPECT_EQ(next[0].atMs, 100 + lateMs);
            EXPECT_EQ(next[0].key, resent || !c.taken ? Bytes(k0, k0 + 2) : Bytes(k1, k1 + 2));
            if (resent) {
                EXPECT_EQ(next[1].atMs, next[0].atMs);
                EXPECT_EQ(next[1].key, Bytes(k1, k1 + 2));
                EXPECT_EQ(next[1].seq, next[0].seq);
            }
            EXPECT_EQ(next[0].seq, 0x0104);  // the key-only reply did not move the sequence
            EXPECT_EQ(FSP_Exchange().myseq, 0x0108);
            EXPECT_EQ(dbg.Count("FSP_Interact: Key taken from the reply to a cancelled request.\n"), c.taken ? 1u : 0u);
            uint8_t now[2];
            std::memcpy(now, &FSP_Exchange().key, 2);
            EXPECT_EQ(now[0], 0xB2);
            peer_.Drain();
        }
    }
}

// Once a request after the cancel has been answered, the server has moved
// on: a reply to the cancelled request that turns up later is stale and its
// key is not taken. Two cancelled requests in a row are both remembered.
TEST_F(Exchange, ReplyToACancelledRequestAfterTheNextAnswerIsIgnored) {
    const uint8_t k1[2] = {0xA1, 0x1A}, k2[2] = {0xB2, 0x2B}, k3[2] = {0xC3, 0x3C};
    int cancels = 2;
    bool answered = false;
    ScriptHook* self = nullptr;
    ScriptHook hook([&](int) {
        if (cancels == 2) peer_.Drain();  // learns where the client is
        if (cancels > 0) {
            --cancels;
            self->Clock().Advance(100);
            EXPECT_TRUE(NET_CancelBlockingCall());
            return;
        }
        for (const auto& r : peer_.Drain()) {
            if (r.cmd == CC_BYE) {
                peer_.Send(Reply(CC_BYE, k3, r.seq, 0, {}));
            } else if (r.pos == 8192 && !answered) {
                answered = true;
                // The first cancelled request's reply comes only now, before
                // the answer to the request that is waiting: its key is taken.
                peer_.Send(Reply(CC_GET_FILE, k1, 0x0100, 4096, {1}));
                peer_.Send(Reply(CC_GET_FILE, k2, r.seq, 8192, {2}));
            }
        }
    });
    self = &hook;
    ScopedBlockingHook use(&hook);
    EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 4096, 2, "f", 2, netLen_), nullptr);
    EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 6144, 2, "f", 2, netLen_), nullptr);
    ASSERT_NE(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 8192, 2, "f", 2, netLen_), nullptr);
    uint8_t now[2];
    std::memcpy(now, &FSP_Exchange().key, 2);
    EXPECT_EQ(now[0], 0xB2);
    // The second cancelled request's reply, late: stale now.
    peer_.Send(Reply(CC_GET_FILE, k1, 0x0104, 6144, {3}));
    DebugCapture dbg;
    const std::size_t before = peer_.All().size();
    EXPECT_EQ(FSP_StopInteract(client_, peer_.Addr()), 1);
    const auto& all = peer_.All();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back().bytes[2], 0xB2);  // the goodbye carries the answered key
    EXPECT_EQ(dbg.Count("FSP_Interact: Key taken from the reply to a cancelled request.\n"), 0u);
    EXPECT_EQ(dbg.Count("FSP_Interact: Wrong sequence (got 260, expected 268)\n"), 1u);
}

class FailingHook final : public NetBlockingHook {
public:
    int calls = 0;
    int32_t Wait(SOCKET, uint32_t) override {
        ++calls;
        return SOCKET_ERROR;
    }
    bool Lookup(const char*, in_addr*) override { return false; }
    void Cancel() override {}
};

TEST_F(Exchange, ThreeFailedWaitsInARowEndTheExchange) {
    FailingHook hook;
    ScopedBlockingHook use(&hook);
    DebugCapture dbg;
    const uint16_t k0 = FSP_Exchange().key, s0 = FSP_Exchange().myseq;
    EXPECT_EQ(FSP_Interact(client_, peer_.Addr(), CC_GET_FILE, 768, 2, "f", 2, netLen_), nullptr);
    EXPECT_EQ(hook.calls, 3);
    EXPECT_EQ(dbg.Count("FSP_Interact: Error returned from NET_WaitReceive()!\n"), 3u);
    EXPECT_EQ(peer_.Drain().size(), 1u);  // no retransmission after a failed wait
    EXPECT_EQ(FSP_Exchange().key, k0);
    EXPECT_EQ(FSP_Exchange().myseq, s0);
}

TEST_F(Exchange, FailedSendIsNotRetried) {
    DebugCapture dbg;
    EXPECT_EQ(FSP_Interact(-1, peer_.Addr(), CC_BYE, 0, 0, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_Interact: Last call to sendto() generated error 9!\n"});
}

// The size a site asks for goes on the wire most significant byte first; one
// outside 256..8192 has it found per server, as FSP_Init does.
TEST_F(Exchange, BlockSizeFixedWithinItsRangeOtherwiseFound) {
    const struct {
        uint16_t asked, set, sent;
    } cases[] = {{256, 256, 256},          {1024, 1024, 1024},          {1452, 1452, 1452},
                 {8192, 8192, 8192},       {255, FSP_AUTO_BLOCK, 8192}, {8193, FSP_AUTO_BLOCK, 8192},
                 {0, FSP_AUTO_BLOCK, 8192}};
    uint8_t kb[2] = {1, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        ResetExchange(0x5555);
        EXPECT_EQ(FSP_SetBlockSize(c.asked), c.set);
        EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), c.sent);
        ScriptHook hook([&](int) {
            for (const auto& q : peer_.Drain()) peer_.Send(Reply(CC_GET_DIR, kb, q.seq, 0, {}));
        });
        ScopedBlockingHook use(&hook);
        ASSERT_NE(FSP_InteractBlock(client_, peer_.Addr(), CC_GET_DIR, 0, 1, ""), nullptr);
        const Request& q = peer_.All().back();
        ASSERT_EQ(q.bytes.size(), 15u);
        EXPECT_EQ(q.bytes[13], c.sent >> 8);
        EXPECT_EQ(q.bytes[14], c.sent & 0xFF);
    }
    FSP_SetBlockSize(1452);
    ASSERT_EQ(FSP_Init(), 1);
    EXPECT_EQ(FSP_Exchange().client_net_len, 0);
    EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), 8192);
}

// The preferred size each transmission of a request carries while a
// server's size is found, and what the answer leaves for that server: the
// first three ask for 8192, the next three for 1452, the rest for 768; the
// transmission answered (told by the low bits of its sequence number) gives
// the size kept.
TEST_F(Exchange, SilentLargeRequestsFallBackTo1452Then768) {
    const struct {
        const char* what;
        int answered;       // transmission the reply answers, -1: none
        uint16_t replyLen;  // data in the reply
        uint16_t kept;      // the server's size afterwards
        bool settled;       // the next request asks for it from its first transmission on
        std::vector<std::string> lines;
    } cases[] = {
        {"first, small reply", 0, 1024, 8192, false, {}},
        {"first, large reply", 0, 8192, 8192, true, {}},
        {"third", 2, 100, 8192, false, {}},
        {"fourth, at 1452",
         3,
         1452,
         1452,
         true,
         {"FSP_Interact: No reply at 8192-byte blocks, asking for 1452.\n",
          "FSP_Interact: Blocks of 1452 bytes are kept for this server.\n"}},
        {"seventh, at 768",
         6,
         768,
         768,
         true,
         {"FSP_Interact: No reply at 8192-byte blocks, asking for 1452.\n",
          "FSP_Interact: No reply at 1452-byte blocks, asking for 768.\n",
          "FSP_Interact: Blocks of 768 bytes are kept for this server.\n"}},
        {"late reply to the second, during the fourth",
         3,
         8192,
         8192,
         true,
         {"FSP_Interact: No reply at 8192-byte blocks, asking for 1452.\n"}},
    };
    const uint16_t kSizes[] = {8192, 8192, 8192, 1452, 1452, 1452, 768};
    uint8_t kb[2] = {7, 8};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetExchange(0x5555);
        FSP_SetBlockSize(FSP_AUTO_BLOCK);
        peer_.Drain();
        const std::size_t nBefore = peer_.All().size();
        const bool bLate = std::string(c.what).rfind("late", 0) == 0;
        ScriptHook hook([&](int n) {
            auto got = peer_.Drain();
            if (n != c.answered) return;
            // A late reply answers the second transmission, whatever is on its way.
            const uint16_t seq = bLate ? peer_.All()[nBefore + 1].seq : got.back().seq;
            peer_.Send(Reply(CC_GET_FILE, kb, seq, 0, Bytes(c.replyLen, 'd')));
        });
        ScopedBlockingHook use(&hook);
        DebugCapture dbg;
        RUBUF* r = FSP_InteractBlock(client_, peer_.Addr(), CC_GET_FILE, 0, 2, "f");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->len, c.replyLen);
        const std::vector<Request> sent(peer_.All().begin() + static_cast<std::ptrdiff_t>(nBefore), peer_.All().end());
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.answered + 1));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            ASSERT_EQ(sent[i].bytes.size(), 16u);
            EXPECT_EQ((sent[i].bytes[14] << 8) | sent[i].bytes[15], kSizes[i]) << i;
        }
        EXPECT_EQ(dbg.Lines(), c.lines);
        EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), c.kept);

        // The next request to a silent server: a settled size is asked for
        // throughout, an unsettled one is tried again from 8192.
        ScriptHook silent([&](int) { peer_.Drain(); });
        ScopedBlockingHook useSilent(&silent);
        const std::size_t nNext = peer_.All().size();
        EXPECT_EQ(FSP_InteractBlock(client_, peer_.Addr(), CC_GET_FILE, 0, 2, "f"), nullptr);
        const std::vector<Request> next(peer_.All().begin() + static_cast<std::ptrdiff_t>(nNext), peer_.All().end());
        ASSERT_EQ(next.size(), 9u);
        for (std::size_t i = 0; i < next.size(); ++i) {
            const uint16_t want = c.settled ? c.kept : kSizes[std::min<std::size_t>(i, 6)];
            EXPECT_EQ((next[i].bytes[14] << 8) | next[i].bytes[15], want) << i;
        }
    }
}

// Each server has its own size, and a fixed size overrides what was found
// without forgetting it.
TEST_F(Exchange, SizeFoundIsKeptPerServer) {
    Peer other;
    uint8_t kb[2] = {3, 4};
    FSP_SetBlockSize(FSP_AUTO_BLOCK);
    ScriptHook hook([&](int n) {
        auto got = peer_.Drain();
        if (n == 3) peer_.Send(Reply(CC_GET_DIR, kb, got.back().seq, 0, {}));
    });
    ScopedBlockingHook use(&hook);
    ASSERT_NE(FSP_InteractBlock(client_, peer_.Addr(), CC_GET_DIR, 0, 1, ""), nullptr);
    EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), 1452);
    EXPECT_EQ(FSP_GetBlockSize(other.Addr()), 8192);
    FSP_SetBlockSize(1024);
    EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), 1024);
    FSP_SetBlockSize(FSP_AUTO_BLOCK);
    EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), 1452);
    FSP_ResetExchange();
    EXPECT_EQ(FSP_GetBlockSize(peer_.Addr()), 8192);
}

// Each connection binds the first port from 1230 on that nobody holds: the
// second steps up past the first's. Another program may hold some of them,
// so the ports passed over are checked with the system, not assumed free.
TEST(Connect, PortsStepUp) {
    ASSERT_EQ(FSP_Init(), 1);

    DebugCapture dbg;
    sockaddr_in a, c;
    const auto before = testsupport::FreeUdpPorts(1230, 1263);
    SOCKET s1 = FSP_Connect(1230, "127.0.0.1", 21, &a);
    ASSERT_NE(s1, INVALID_SOCKET);
    SOCKET s2 = FSP_Connect(1230, "127.0.0.1", 21, &c);
    ASSERT_NE(s2, INVALID_SOCKET);
    const uint16_t p1 = testsupport::BoundPort(s1), p2 = testsupport::BoundPort(s2);
    EXPECT_GE(p1, 1230);
    EXPECT_NE(p2, p1);
    EXPECT_GE(p2, 1230);
    EXPECT_LE(std::max(p1, p2), 1230 + 32);
    // Which ports were free is known only while nobody else took or freed one.
    if (testsupport::FreeUdpPorts(1230, 1263, {p1, p2}) == before) {
        EXPECT_GT(p2, p1);
        EXPECT_EQ(testsupport::FreePortsBetween(1230, p1), "") << "the first passed over free ports";
        EXPECT_EQ(testsupport::FreePortsBetween(static_cast<uint16_t>(p1 + 1), p2), "")
            << "the second passed over free ports";
    }
    ASSERT_GE(dbg.Lines().size(), 2u);
    EXPECT_EQ(dbg.Lines()[0].rfind("FSP_Connect: Host name is '", 0), 0u);
    FSP_Disconnect(s1);
    FSP_Disconnect(s2);
}

}  // namespace
