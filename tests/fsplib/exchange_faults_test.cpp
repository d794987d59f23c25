// The exchange against the test server: replies that answer another request
// (on virtual time), and the key after a cancelled transfer (on real time,
// with the server's usual key hold).
#include "retrieval_fixture.h"

#include <poll.h>

#include <chrono>
#include <functional>
#include <map>

#include "debug_capture.h"

namespace retrieval_test {
namespace {

using fspserve::Action;
using namespace std::chrono_literals;

class ExchangeFaults : public ServerTest {
protected:
    // Wrong replies come at once; the real wait behind each virtual one need
    // not be long.
    ExchangeFaults() { grace_ = 200; }
    DIR_ENTRY* Serve(const std::string& path, std::size_t n, unsigned seed) {
        data_[path] = Pattern(n, seed);
        server_->SetVirtualFile(path, data_[path]);
        return EntryFor(path, static_cast<uint32_t>(n));
    }
    std::map<std::string, std::string> data_;
};

// Servers that answer a file request with the wrong block or a listing: such
// replies are ignored, and the file that arrives is the file asked for.
TEST_F(ExchangeFaults, RepliesForAnotherPositionOrCommandNeverLandInTheFile) {
    struct Case {
        const char* name;
        Action action;
        uint32_t param;
        const char* line;   // the line of every reply ignored
        std::size_t lines;  // how many of them
    };
    const std::size_t n = 10 * 768 + 100;  // 11 blocks
    const Case cases[] = {
        // Position 0 is right for the first block only.
        {"every reply at position 0", Action::WrongPosition, 0, "FSP_Interact: Wrong position (got 0, expected ", 10},
        {"every reply at 0xFFFFFF00", Action::WrongPosition, 0xFFFFFF00u,
         "FSP_Interact: Wrong position (got 4294967040, expected ", 11},
        {"a listing reply to every file request", Action::WrongCommand, fspserve::CC_GET_DIR,
         "FSP_Interact: Wrong command (got 0x41, expected 0x42)\n", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DIR_ENTRY* e = Serve("/f.bin", n, 7);
        fspserve::Rule r;
        r.match.cmd = fspserve::CC_GET_FILE;
        r.action = c.action;
        r.param = c.param;
        r.thenReply = true;  // the bad one first, then the proper reply
        server_->AddRule(r);
        DebugCapture dbg;
        Recorder rec;
        const std::string local = Local("f.bin");
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
        EXPECT_EQ(Slurp(local), data_["/f.bin"]);
        std::size_t wrong = 0;
        for (const auto& l : dbg.Lines())
            if (l.rfind(c.line, 0) == 0) ++wrong;
        EXPECT_EQ(wrong, c.lines);
        server_->ClearRules();
    }
}

// A server that only ever answers with a listing: the first request is given
// up like one to a silent server, and nothing is written.
TEST_F(ExchangeFaults, OnlyWrongRepliesAtTheStartFailLikeSilence) {
    DIR_ENTRY* e = Serve("/g.bin", 2000, 3);
    fspserve::Rule r;
    r.match.cmd = fspserve::CC_GET_FILE;
    r.action = Action::WrongCommand;
    server_->AddRule(r);
    Recorder rec;
    rec.answer = [](const Note& n) -> int16_t { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
    const std::string local = Local("g.bin");
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
    std::vector<uint16_t> codes{NOTIFY_INIT};
    codes.insert(codes.end(), 16, NOTIFY_WAITING);  // every whole second of the 16.25 s
    codes.insert(codes.end(), {NOTIFY_TIMEOUT, NOTIFY_ERROR});
    EXPECT_EQ(rec.Codes(), codes);
    EXPECT_EQ(clock_->NowMs(), 16250u);
    EXPECT_EQ(Slurp(local), "");
}

// Real waits that cancel the transfer at one wait, as the Cancel Transfer
// button does from inside a wait.
class CancellingWait final : public NetBlockingHook {
public:
    int cancelAt = -1;                 // the number of the wait to cancel, from 0
    bool afterTheReply = false;        // cancel only once the reply is there
    std::function<void()> atNextWait;  // runs as the wait after the cancel begins
    int waits = 0;
    int32_t Wait(SOCKET s, uint32_t t) override {
        if (waits == cancelAt + 1 && atNextWait) atNextWait();
        if (waits++ == cancelAt) {
            if (afterTheReply) {
                pollfd p{s, POLLIN, 0};
                ::poll(&p, 1, 2000);
            }
            NET_CancelBlockingCall();
            return 0;
        }
        return NET_DefaultBlockingHook().Wait(s, t);
    }
    bool Lookup(const char* n, in_addr* a) override { return NET_DefaultBlockingHook().Lookup(n, a); }
    void Cancel() override {}
};

// After Cancel Transfer the server has answered the cancelled request and
// moved its key on. The next file must start at once, not after the server's
// key hold: with the reply already there, its first request carries the new
// key; with the reply still on its way, the request the server ignores goes
// again as soon as that reply brings the key, never after a wait of its own.
TEST_F(ExchangeFaults, NextFileStartsAtOnceAfterACancelAtFullSpeed) {
    server_->SetKeyHold(3000ms);
    DIR_ENTRY* one = Serve("/one.bin", 2u << 20, 11);
    DIR_ENTRY* two = Serve("/two.bin", 300000, 12);
    constexpr uint32_t kCancelledPos = 200u * 768;
    struct Case {
        const char* name;
        bool afterTheReply;                        // the cancel waits until the reply is readable
        bool late;                                 // the cancelled request's reply is held until the next
                                                   // request's wait has begun
        std::vector<fspserve::Outcome> firstAsks;  // what became of each request for two.bin's first block
    };
    const Case cases[] = {
        {"reply there at the cancel", true, false, {fspserve::Outcome::Answered}},
        {"reply still on its way at the cancel",
         false,
         true,
         {fspserve::Outcome::KeyIgnored, fspserve::Outcome::Answered}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancellingWait wait;
        if (c.late) {
            fspserve::Rule r;
            r.match.cmd = fspserve::CC_GET_FILE;
            r.match.pos = kCancelledPos;
            r.match.times = 1;  // one.bin's block comes first
            r.action = Action::HoldReply;
            server_->AddRule(r);
            wait.atNextWait = [this] { server_->ReleaseHeld(); };
        }
        wait.cancelAt = 200;
        wait.afterTheReply = c.afterTheReply;
        ScopedBlockingHook use(&wait);

        Recorder cancelled;
        cancelled.answer = [](const Note& n) -> int16_t { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
        ASSERT_EQ(FSP_GetFile(sock_, &to_, Local("one.bin").c_str(), 1, one, cancelled.File()), 0);
        EXPECT_EQ(cancelled.Codes().back(), NOTIFY_ERROR);
        EXPECT_EQ(std::filesystem::file_size(Local("one.bin")), kCancelledPos);

        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        Clock::duration firstBlock{};
        Recorder next;
        next.answer = [&](const Note& n) -> int16_t {
            if (n.code == NOTIFY_UPDATE && firstBlock == Clock::duration{}) firstBlock = Clock::now() - start;
            return 1;
        };
        ASSERT_EQ(FSP_GetFile(sock_, &to_, Local("two.bin").c_str(), 1, two, next.File()), 1);
        RecordProperty(c.afterTheReply ? "first_block_us_reply_there" : "first_block_us_reply_on_its_way",
                       static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(firstBlock).count()));
        EXPECT_EQ(Slurp(Local("two.bin")), data_["/two.bin"]);
        // How long the start takes is the benchmark's concern; what shows here
        // is that no request waited out a retransmission (its sequence number's
        // low bits count the transmissions) and none but the one sent before the
        // key came was ignored.
        std::vector<fspserve::Outcome> firstAsks;
        for (const auto& q : server_->Log()) {
            if (q.cmd == fspserve::CC_GET_FILE && q.pos == 0 && q.path.find("two.bin") != std::string::npos) {
                EXPECT_EQ(q.seq & 3, 0) << "request " << q.index << " was a retransmission";
                firstAsks.push_back(q.outcome);
            } else {
                EXPECT_NE(q.outcome, fspserve::Outcome::KeyIgnored) << q.index;
            }
        }
        EXPECT_EQ(firstAsks, c.firstAsks);
        server_->ClearRules();
        server_->ClearLog();
    }
}

}  // namespace
}  // namespace retrieval_test
