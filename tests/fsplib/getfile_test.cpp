// Downloads from the test server into a scratch folder: whole files, resume,
// the check before appending, notifications, and every local failure.
#include "retrieval_fixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "debug_capture.h"
#include "sockets.h"

namespace retrieval_test {
namespace {

using fspserve::Action;

class GetFile : public ServerTest {
protected:
    // Serves n pattern bytes at path and gives its entry.
    DIR_ENTRY* Serve(const std::string& path, std::size_t n, unsigned seed = 1) {
        data_ = Pattern(n, seed);
        server_->SetVirtualFile(path, data_);
        return EntryFor(path, static_cast<uint32_t>(n));
    }
    std::string data_;
};

// What a correct download of n bytes into `local` notifies, starting at `from`.
// Short of the listed size only an empty block is the end.
std::vector<Note> Wanted(const std::string& local, uint32_t from, uint32_t n, uint32_t listed, uint32_t block = 768) {
    std::vector<Note> v{{NOTIFY_INIT, local, 0, 0}};
    uint32_t pos = from;
    for (;;) {
        const uint32_t len = pos < n ? std::min(block, n - pos) : 0;
        pos += len;
        v.push_back({NOTIFY_UPDATE, local, pos, listed});
        if (len == 0 || (pos >= listed && len < 768)) break;
    }
    v.push_back({NOTIFY_DONE, local, 0, 0});
    return v;
}

std::vector<uint32_t> Positions(uint32_t from, uint32_t n, uint32_t block = 768) {
    std::vector<uint32_t> p;
    for (uint32_t pos = from;;) {
        p.push_back(pos);
        const uint32_t len = pos < n ? std::min(block, n - pos) : 0;
        if (len < 768) break;
        pos += len;
    }
    return p;
}

TEST_F(GetFile, FilesOfEverySizeArriveWhole) {
    for (uint32_t n : {0u, 1u, 767u, 768u, 769u, 1000u, 1536u, 1u << 20}) {
        SCOPED_TRACE(n);
        DIR_ENTRY* e = Serve("/pub/f" + std::to_string(n), n, n);
        const std::string local = Local("f" + std::to_string(n));
        server_->ClearLog();
        Recorder rec;
        std::size_t byesAtDone = 99;
        rec.answer = ByesWhen(NOTIFY_DONE, &byesAtDone);
        DebugCapture dbg;
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
        EXPECT_EQ(byesAtDone, 0u);  // a file is done before the goodbye
        EXPECT_TRUE(Slurp(local) == data_);
        EXPECT_EQ(rec.notes, Wanted(local, 0, n, n));
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), Positions(0, n));
        const auto log = server_->Log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().cmd, fspserve::CC_BYE);
        EXPECT_TRUE(dbg.Lines().empty());
    }
}

TEST_F(GetFile, RequestsCarryThePathWithoutItsSlashAndThePreferredSize) {
    DIR_ENTRY* e = Serve("/pub/a.txt", 10);
    ASSERT_EQ(FSP_GetFile(sock_, &to_, Local("a.txt").c_str(), 1, e, nullptr), 1);
    const auto reqs = LogOf(fspserve::CC_GET_FILE);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "pub/a.txt");
    EXPECT_EQ(reqs[0].length, 12u + 10u + 2u);
    EXPECT_EQ(reqs[0].preferred, std::optional<uint16_t>(768));
}

// The server sends 1024-byte blocks whatever was asked: a block of 768 or
// more is never the last, so the empty reply after it ends the file.
TEST_F(GetFile, LargerBlocksThanAskedDoNotEndTheFileEarly) {
    server_->SetFileBlockOverride(1024);
    for (uint32_t n : {0u, 767u, 768u, 1000u, 1024u, 1024u + 769u, 1024u + 1000u, 1024u + 1023u, 2048u, 10000u}) {
        SCOPED_TRACE(n);
        DIR_ENTRY* e = Serve("/big" + std::to_string(n), n, n + 7);
        const std::string local = Local("big" + std::to_string(n));
        server_->ClearLog();
        Recorder rec;
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
        EXPECT_TRUE(Slurp(local) == data_);
        EXPECT_EQ(rec.notes, Wanted(local, 0, n, n, 1024));
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), Positions(0, n, 1024));
    }
}

TEST_F(GetFile, AppendContinuesFromTheLocalLength) {
    DIR_ENTRY* e = Serve("/f", 3000);
    const struct {
        const char* what;
        int have;  // bytes of the remote file already local; -1: no local file
    } cases[] = {{"partial", 1000}, {"no local file", -1}, {"empty local file", 0}, {"already complete", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string local = Local(std::string("app-") + c.what);
        if (c.have >= 0) Spill(local, data_.substr(0, static_cast<std::size_t>(c.have)));
        server_->ClearLog();
        Recorder rec;
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, rec.File()), 1);
        EXPECT_TRUE(Slurp(local) == data_);
        const uint32_t from = c.have < 0 ? 0 : static_cast<uint32_t>(c.have);
        EXPECT_EQ(rec.notes, Wanted(local, from, 3000, 3000));
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), Positions(from, 3000));
    }
}

TEST_F(GetFile, CreateCutsAnExistingFileFirst) {
    DIR_ENTRY* e = Serve("/f", 1000);
    const std::string local = Local("f");
    Spill(local, std::string(5000, 'j'));
    Recorder rec;
    uintmax_t sizeAtFirstUpdate = 99;
    rec.answer = [&](const Note& n) {
        if (n.code == NOTIFY_UPDATE && sizeAtFirstUpdate == 99) sizeAtFirstUpdate = std::filesystem::file_size(local);
        return int16_t{1};
    };
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_EQ(sizeAtFirstUpdate, 768u);
    EXPECT_TRUE(Slurp(local) == data_);
}

TEST_F(GetFile, ListedSizeOnlyFeedsTheProgress) {
    data_ = Pattern(2000);
    server_->SetVirtualFile("/grown", data_);
    DIR_ENTRY* e = EntryFor("/grown", 100);
    const std::string local = Local("grown");
    Recorder rec;
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    EXPECT_EQ(rec.notes, Wanted(local, 0, 2000, 100));
}

TEST_F(GetFile, CancelKeepsTheBlocksWrittenAndAppendCompletesTheFile) {
    DIR_ENTRY* e = Serve("/f", 5000);
    const std::string local = Local("f");
    Recorder rec;
    int updates = 0;
    rec.answer = [&](const Note& n) { return n.code == NOTIFY_UPDATE && ++updates == 2 ? 0 : 1; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_UPDATE, NOTIFY_UPDATE}));
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Error returned from Notify!\n"});
    EXPECT_TRUE(Slurp(local) == data_.substr(0, 1536));
    const auto log = server_->Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].cmd, fspserve::CC_BYE);

    server_->ClearLog();
    Recorder again;
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, again.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), Positions(1536, 5000));
}

TEST_F(GetFile, ServerErrorReportsItsTextAndKeepsTheNewFile) {
    DIR_ENTRY* e = EntryFor("/missing", 10);
    const std::string local = Local("missing");
    Recorder rec;
    std::size_t byesAtError = 99;
    rec.answer = ByesWhen(NOTIFY_ERROR, &byesAtError);
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
    EXPECT_EQ(rec.notes, (std::vector<Note>{{NOTIFY_INIT, local, 0, 0}, {NOTIFY_ERROR, local, 0, 0}}));
    EXPECT_EQ(byesAtError, 0u);  // the error is told before the goodbye
    EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Error 'No such file or directory' returned!\n"});
    ASSERT_TRUE(std::filesystem::exists(local));
    EXPECT_EQ(std::filesystem::file_size(local), 0u);
}

TEST_F(GetFile, TimeoutsAreAnsweredAndAZeroAnswerGivesUp) {
    DIR_ENTRY* e = Serve("/f", 1000);
    const std::string local = Local("f");
    // Retry twice, then the server answers.
    Recorder rec;
    rec.answer = SilentUntilTimeouts(2);
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    // Each silence at the first block lasts the exchange's 16.25 s: a word
    // for every whole second of it, then the time-out.
    const Note waiting{NOTIFY_WAITING, local, 0, 1000};
    const Note timeout{NOTIFY_TIMEOUT, local, 0, 1000};
    auto want = Wanted(local, 0, 1000, 1000);
    for (int i = 0; i < 2; ++i) {
        want.insert(want.begin() + 1, timeout);
        want.insert(want.begin() + 1, 16, waiting);
    }
    EXPECT_EQ(rec.notes, want);

    // Give up at the first time-out: no goodbye.
    server_->SetSilent(true);
    server_->ClearLog();
    Recorder stop;
    stop.answer = [](const Note& n) { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, stop.File()), 0);
    std::vector<Note> stopped{{NOTIFY_INIT, local, 0, 0}};
    stopped.insert(stopped.end(), 16, waiting);
    stopped.insert(stopped.end(), {timeout, {NOTIFY_ERROR, local, 0, 0}});
    EXPECT_EQ(stop.notes, stopped);
    EXPECT_TRUE(dbg.Has("FSP_GetFile: Unable to get anything\n"));
    Settle();
    EXPECT_TRUE(LogOf(fspserve::CC_BYE).empty());

    // Without a callback, no retry at all.
    server_->ClearLog();
    dbg.Clear();
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, nullptr), 0);
    EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"FSP_Interact: Remote server not responding.",
                                                     "FSP_GetFile: Unable to get anything\n"}));
    Settle();
    EXPECT_EQ(LogOf(fspserve::CC_GET_FILE).size(), kSilentSends);
}

// Failed waits end an exchange at any position; the time-out then names the
// position of the request that went unanswered.
TEST_F(GetFile, TimeoutAtALaterBlockRetriesThatBlock) {
    DIR_ENTRY* e = Serve("/f", 2000);
    const std::string local = Local("f");
    Recorder rec;
    rec.answer = [&](const Note& n) {
        if (n.code == NOTIFY_UPDATE && n.pos == 768) wait_.failNext = 3;
        return int16_t{1};
    };
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    auto want = Wanted(local, 0, 2000, 2000);
    want.insert(want.begin() + 2, Note{NOTIFY_TIMEOUT, local, 768, 2000});
    EXPECT_EQ(rec.notes, want);
}

// A block whose reply is late: the callback hears of it at every whole
// second of the silence, with the position it waits at, and the transfer
// goes on when the server answers again. The waits are cut for the word,
// not shortened: the retransmissions keep their schedule.
TEST_F(GetFile, LateReplyIsToldEverySecondOfItsWait) {
    DIR_ENTRY* e = Serve("/f", 2000);
    const std::string local = Local("f");
    std::vector<uint64_t> toldAt;
    uint64_t silentFrom = 0;
    Recorder rec;
    rec.answer = [&](const Note& n) {
        if (n.code == NOTIFY_UPDATE && n.pos == 768) {
            server_->SetSilent(true);
            silentFrom = clock_->NowMs();
        }
        if (n.code == NOTIFY_WAITING) {
            toldAt.push_back(clock_->NowMs() - silentFrom);
            // Answered again by the retransmission at 3.25 s.
            if (toldAt.size() == 3) {
                Settle();
                server_->SetSilent(false);
            }
        }
        return int16_t{1};
    };
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    auto want = Wanted(local, 0, 2000, 2000);
    want.insert(want.begin() + 2, 3, Note{NOTIFY_WAITING, local, 768, 2000});
    EXPECT_EQ(rec.notes, want);
    EXPECT_EQ(toldAt, (std::vector<uint64_t>{1000, 2000, 3000}));
    // Sent at 0, 0.5, 1.25, 2.25, 2.75 and 3.25 s, as without the word.
    std::size_t sent = 0;
    for (const auto& q : LogOf(fspserve::CC_GET_FILE)) sent += q.pos == 768;
    EXPECT_EQ(sent, 6u);
}

class GetFileFaults : public GetFile {
protected:
    GetFileFaults() { grace_ = 40; }
};

TEST_F(GetFileFaults, EveryFaultByRateLeavesTheFileWhole) {
    const Action faults[] = {
        Action::DropReply,       Action::DropRequest,   Action::Duplicate,     Action::Reorder,
        Action::CorruptChecksum, Action::WrongSequence, Action::ShortDatagram, Action::LenBeyondData,
        Action::Oversize,        Action::OtherPort,     Action::Delay};
    for (Action a : faults) {
        fspserve::Match m;
        m.rate = 0.04;
        AddFault(fspserve::CC_GET_FILE, a, m);
    }
    for (uint32_t n : {0u, 1u, 767u, 768u, 769u, 1000u, 1536u, 60000u}) {
        SCOPED_TRACE(n);
        DIR_ENTRY* e = Serve("/f" + std::to_string(n), n, n + 3);
        const std::string local = Local("f" + std::to_string(n));
        Recorder rec;
        DebugCapture dbg;
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
        EXPECT_TRUE(Slurp(local) == data_);
        EXPECT_EQ(rec.Codes().back(), NOTIFY_DONE);
        EXPECT_FALSE(dbg.Has("FSP_GetFile: Error writing local file!\n"));
    }
}

TEST_F(GetFileFaults, ScriptedFaultsInAMegabyte) {
    const uint32_t n = 1u << 20;
    DIR_ENTRY* e = Serve("/mb", n, 5);
    const struct {
        Action a;
        uint32_t block;
    } script[] = {{Action::DropReply, 0},       {Action::DropReply, 1},       {Action::DropRequest, 100},
                  {Action::Duplicate, 200},     {Action::Reorder, 300},       {Action::CorruptChecksum, 400},
                  {Action::Delay, 500},         {Action::WrongSequence, 600}, {Action::ShortDatagram, 700},
                  {Action::LenBeyondData, 800}, {Action::Oversize, 900},      {Action::OtherPort, 1000},
                  {Action::Duplicate, 1365}};
    for (const auto& s : script) {
        fspserve::Match m;
        m.pos = s.block * 768;
        m.times = 1;
        AddFault(fspserve::CC_GET_FILE, s.a, m);
    }
    const std::string local = Local("mb");
    Recorder rec;
    DebugCapture dbg;
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 1);
    EXPECT_TRUE(Slurp(local) == data_);
    EXPECT_EQ(rec.notes.back().code, NOTIFY_DONE);
    // The exchange saw the bad datagrams and threw them away.
    EXPECT_TRUE(dbg.Has("FSP_Interact: Block received with wrong checksum!\n"));
    EXPECT_TRUE(dbg.Has("FSP_Interact: Block received is too small!\n"));
    EXPECT_TRUE(dbg.Has("FSP_Interact: Buffer size too small!\n"));
}

TEST_F(GetFile, CheckFileAnswers) {
    data_ = Pattern(2000, 9);
    server_->SetVirtualFile("/r2000", data_);
    server_->SetVirtualFile("/r50", data_.substr(0, 50));
    std::string diff800 = data_.substr(0, 800);
    diff800[700] ^= 1;
    std::string tail800 = data_.substr(0, 768) + std::string(32, 'z');
    // An older copy: the same first block, then something else.
    std::string stale = data_;
    stale[1500] ^= 0x10;
    std::string staleEnd = data_.substr(0, 1400);
    staleEnd.back() ^= 1;
    const struct {
        const char* what;
        const char* remote;
        uint32_t listed;
        const char* local;  // nullptr: no local file
        std::string contents;
        int16_t want;
        const char* line;                 // nullptr: none
        std::vector<uint32_t> positions;  // of the requests the server is asked
    } cases[] = {
        {"no local file", "/r2000", 2000, nullptr, "", 1, "FSP_CheckFile: Unable to open local file!\n", {}},
        {"empty local file: the start of every file", "/r2000", 2000, "empty", "", 1, nullptr, {}},
        {"first 100 equal", "/r2000", 2000, "p100", data_.substr(0, 100), 1, nullptr, {0}},
        {"768 equal: one block covers it all", "/r2000", 2000, "p768", data_.substr(0, 768), 1, nullptr, {0}},
        {"1400 equal: the block ending it is asked for too",
         "/r2000",
         2000,
         "p1400",
         data_.substr(0, 1400),
         1,
         nullptr,
         {0, 632}},
        {"exact complete copy", "/r2000", 2000, "whole", data_, 1, nullptr, {0, 1232}},
        {"stale copy sharing only its first block", "/r2000", 2000, "stale", stale, 0, nullptr, {0, 1232}},
        {"differs in its last byte only", "/r2000", 2000, "staleEnd", staleEnd, 0, nullptr, {0, 632}},
        {"800 local, first 768 equal, its end differs", "/r2000", 2000, "t800", tail800, 0, nullptr, {0, 32}},
        {"800 local, differs in the first 768: no second request", "/r2000", 2000, "d800", diff800, 0, nullptr, {0}},
        {"one byte differs",
         "/r2000",
         2000,
         "one",
         std::string(1, static_cast<char>(data_[0] ^ 0x40)),
         0,
         nullptr,
         {0}},
        // The first reply is shorter than the local file: the next position
        // is asked, and the remote end (an empty reply) is a difference.
        {"local longer than the remote file", "/r50", 2000, "l60", data_.substr(0, 60), 0, nullptr, {0, 50}},
        {"local longer than listed: not asked",
         "/r2000",
         1999,
         "whole2",
         data_,
         0,
         "FSP_CheckFile: Local file is longer than the remote file!\n",
         {}},
        {"local equal to the whole remote", "/r50", 2000, "l50", data_.substr(0, 50), 1, nullptr, {0}},
        {"remote ends before the local end", "/r50", 2000, "l900", data_.substr(0, 900), 0, nullptr, {0, 50}},
        {"remote missing", "/nosuch", 2000, "m", data_.substr(0, 10), 0, nullptr, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DIR_ENTRY* e = EntryFor(c.remote, c.listed);
        const std::string local = Local(c.local ? c.local : "absent");
        if (c.local) Spill(local, c.contents);
        server_->ClearLog();
        DebugCapture dbg;
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e), c.want);
        EXPECT_FALSE(testsupport::FileOpen(local)) << "the local file was left open";
        if (c.line) {
            EXPECT_EQ(dbg.Lines(), std::vector<std::string>{c.line});
        } else {
            EXPECT_TRUE(dbg.Lines().empty());
        }
        Settle();
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), c.positions);
        // One goodbye after the last request, none when nothing was asked.
        const auto log = server_->Log();
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), c.positions.empty() ? 0u : 1u);
        if (!c.positions.empty()) {
            ASSERT_FALSE(log.empty());
            EXPECT_EQ(log.back().cmd, fspserve::CC_BYE);
        }
        if (c.local) {
            EXPECT_EQ(Slurp(local), c.contents);  // never changed
        } else {
            EXPECT_FALSE(std::filesystem::exists(local));
        }
    }
}

// The server answers position 0 and nothing past it: the check gives up on
// the block that ends the local file as on a first request, on the same
// schedule, telling the callback, which may ask again; given up, the file is
// not fit for appending. It is never changed.
TEST_F(GetFileFaults, CheckGivesUpOnEveryRequestAsOnTheFirst) {
    DIR_ENTRY* e = Serve("/f", 3000);
    const std::string local = Local("f");
    const uint32_t tail = 2000 - 768;
    struct Case {
        const char* what;
        int silentTimes;  // transmissions past position 0 that get no reply (-1: all)
        bool callback;    // with a callback, answering these in turn (then 0)
        std::vector<int16_t> answers;
        int16_t want;
        std::size_t sentAtTail;
    };
    const Case cases[] = {
        {"no callback: given up at once", -1, false, {}, 0, kSilentSends},
        {"the callback asks twice more, then gives up", -1, true, {1, 1, 0}, 0, 3 * kSilentSends},
        {"the server answers again after the first time-out", kSilentSends, true, {1}, 1, kSilentSends + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Spill(local, data_.substr(0, 2000));
        server_->ClearRules();
        fspserve::Match m;
        m.fromPos = 1;
        m.times = c.silentTimes;
        AddFault(fspserve::CC_GET_FILE, Action::DropRequest, m);
        server_->ClearLog();
        Recorder rec;
        std::size_t asked = 0;
        rec.answer = [&](const Note&) { return asked < c.answers.size() ? c.answers[asked++] : int16_t{0}; };
        const std::size_t nWaits = clock_->Waits().size();
        DebugCapture dbg;
        FSP_CHECKED_FILE checked;
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e, checked, c.callback ? rec.File() : nullptr), c.want);
        Settle();
        std::size_t sent = 0;
        for (const auto& q : LogOf(fspserve::CC_GET_FILE)) sent += q.pos == tail;
        EXPECT_EQ(sent, c.sentAtTail);
        const std::vector<Note> timeout(c.answers.size(), Note{NOTIFY_TIMEOUT, local, tail, 3000});
        EXPECT_EQ(rec.notes, timeout);
        // Each give-up waits out the schedule of a first request: 16.25 s in all.
        std::vector<uint32_t> waits;
        for (std::size_t i = nWaits; i < clock_->Waits().size(); ++i) waits.push_back(clock_->Waits()[i].timeoutMs);
        const std::vector<uint32_t> schedule{500, 750, 1000, 500, 500, 1000, 4000, 4000, 4000};
        EXPECT_NE(std::search(waits.begin(), waits.end(), schedule.begin(), schedule.end()), waits.end());
        EXPECT_EQ(dbg.Count("FSP_Interact: Remote server not responding."), std::max<std::size_t>(c.answers.size(), 1));
        EXPECT_EQ(dbg.Has("FSP_CheckFile: Unable to get data from remote file!\n"), c.want == 0);
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), c.want ? 1u : 0u);
        EXPECT_EQ(Slurp(local), data_.substr(0, 2000));
    }
}

// A server that sends one byte a reply: the check still compares a whole
// block at each end (asking again while a reply is short), so a file of
// the user's own that shares only its first and last bytes is not taken for
// the remote one. A server that never brings the bytes fails the check.
TEST_F(GetFile, CheckComparesAWholeBlockAtEachEndWhateverTheReplies) {
    DIR_ENTRY* e = Serve("/f", 4000, 21);
    server_->SetVirtualFile("/cut", data_.substr(0, 1000));  // listed as 4000, but 1000 long
    DIR_ENTRY* cut = EntryFor("/cut", 4000);
    server_->SetFileBlockOverride(1);
    std::string notes = data_;
    for (std::size_t i = 1; i + 1 < notes.size(); ++i) notes[i] = 'n';
    std::string shorter = data_.substr(0, 1000);
    shorter[500] ^= 1;
    std::string tailDiffers = data_.substr(0, 2000);
    tailDiffers[1400] ^= 1;
    auto range = [](uint32_t from, uint32_t n) {
        std::vector<uint32_t> v;
        for (uint32_t p = from; p < from + n; ++p) v.push_back(p);
        return v;
    };
    auto join = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const struct {
        const char* what;
        DIR_ENTRY* entry;
        std::string local;
        int16_t want;
        std::vector<uint32_t> positions;
    } cases[] = {
        {"notes of the listed size, the same first and last byte", e, notes, 0, range(0, 2)},
        {"a shorter file differing inside its first block", e, shorter, 0, range(0, 501)},
        {"a true start", e, data_.substr(0, 2000), 1, join(range(0, 768), range(1232, 768))},
        {"its end block differs", e, tailDiffers, 0, join(range(0, 768), range(1232, 169))},
        {"the whole file", e, data_, 1, join(range(0, 768), range(3232, 768))},
        {"the server ends the file first", cut, data_.substr(0, 2000), 0, join(range(0, 768), range(1232, 1))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string local = Local("notes");
        Spill(local, c.local);
        server_->ClearLog();
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), c.entry), c.want);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), c.positions);
        EXPECT_EQ(Slurp(local), c.local);
    }
}

TEST_F(GetFile, CheckFileWithoutAReplyIsNotFitForAppending) {
    DIR_ENTRY* e = Serve("/f", 100);
    const std::string local = Local("f");
    Spill(local, data_);
    server_->SetSilent(true);
    DebugCapture dbg;
    EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e), 0);
    EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"FSP_Interact: Remote server not responding.",
                                                     "FSP_CheckFile: Unable to get data from remote file!\n"}));
    Settle();
    EXPECT_TRUE(LogOf(fspserve::CC_BYE).empty());
}

// A path through a tree deep enough to pass what a request can hold.
std::string DeepPath(std::size_t lastLen) {
    std::string path;
    for (int i = 0; i < 7; ++i) path += "/" + std::string(107, static_cast<char>('a' + i));
    return path + "/" + std::string(lastLen, 'z');
}

TEST_F(GetFile, PathsThatDoNotFitARequestAreRefusedBeforeSending) {
    const std::string fits = DeepPath(9), tooLong = DeepPath(10);
    DIR_ENTRY* ok = EntryFor(fits, 5);
    DIR_ENTRY* bad = EntryFor(tooLong, 5);
    ASSERT_EQ(fits.size(), 766u);  // 765 characters after the leading "/"
    ASSERT_EQ(tooLong.size(), 767u);
    const std::string local = Local("deep");
    Recorder rec;
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, bad, rec.File()), 0);
    EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), bad), 0);
    EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"FSP_GetFile: Remote path is too long for a request!\n",
                                                     "FSP_CheckFile: Remote path is too long for a request!\n"}));
    EXPECT_TRUE(rec.notes.empty());
    EXPECT_FALSE(std::filesystem::exists(local));
    Settle();
    EXPECT_EQ(server_->RequestCount(), 0u);

    server_->SetVirtualFile(fits, "deep contents");
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, ok, nullptr), 1);
    EXPECT_EQ(Slurp(local), "deep contents");
    EXPECT_EQ(LogOf(fspserve::CC_GET_FILE).at(0).length, 780u);
}

TEST_F(GetFile, LocalFilesThatCannotBeMadeOrWritten) {
    DIR_ENTRY* e = Serve("/f", 1000);
    const std::string folder = Local("sub");
    std::filesystem::create_directory(folder);
    // Not even root may create files in /proc.
    const std::string unwritable = ::geteuid() == 0 ? "/proc/keldar-retrieval-test" : Local("ro/f");
    if (::geteuid() != 0) {
        std::filesystem::create_directory(Local("ro"));
        ::chmod(Local("ro").c_str(), 0555);
    }
    const std::string huge = Local("huge");
    ASSERT_EQ(::close(::open(huge.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(::truncate(huge.c_str(), off_t{1} << 32), 0);  // sparse
    // None of them is touched and the server is never asked.
    const struct {
        const char* what;
        std::string local;
        int16_t bCreate;
        std::string line;
    } cases[] = {
        {"folder that cannot be written", unwritable, 1,
         "FSP_GetFile: Unable to create local file '" + unwritable + "'!\n"},
        {"missing folder", Local("nosuch/f"), 0,
         "FSP_GetFile: Unable to create local file '" + Local("nosuch/f") + "'!\n"},
        {"a directory, create", folder, 1, "FSP_GetFile: Unable to create local file '" + folder + "'!\n"},
        {"a directory, append", folder, 0, "FSP_GetFile: Unable to append to file, it dosen't exist?\n"},
        // Past 4 GiB - 1 no position is left to ask for.
        {"4 GiB, append", huge, 0, "FSP_GetFile: Unable to append to file, it dosen't exist?\n"},
        // A device is never written to, not even one that stands for a full
        // disk (the write error itself: FileSizeLimitIsAWriteError).
        {"a device", "/dev/full", 1, "FSP_GetFile: Unable to create local file '/dev/full'!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.local == "/dev/full" && !std::filesystem::exists("/dev/full")) continue;
        server_->ClearLog();
        Recorder rec;
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, c.local.c_str(), c.bCreate, e, rec.File()), 0);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{c.line});
        Settle();
        EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT}));
        EXPECT_EQ(server_->Log().size(), 0u);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(std::filesystem::file_size(huge), uint64_t{1} << 32);
    if (::geteuid() != 0) ::chmod(Local("ro").c_str(), 0755);
}

// Another program at the local file while it is fetched, at the
// notification of a block (the last one, at 1000, included): the download
// fails rather than report a file that differs, its data never goes into
// another file, and nothing is made again at the name.
TEST_F(GetFile, LocalFileMeddledWithWhileFetchedFails) {
    const std::string changed = "changed by another program", replaced = "replaced or removed";
    struct Case {
        const char* what;
        uint32_t at;  // the notification it happens in
        std::function<void(const std::string& local, const std::string& other)> meddle;
        const std::string& why;
    };
    const Case cases[] = {
        {"removed", 768, [](const std::string& l, const std::string&) { std::filesystem::remove(l); }, replaced},
        {"cut to nothing", 768, [](const std::string& l, const std::string&) { ::truncate(l.c_str(), 0); }, changed},
        {"cut after its last block", 1000, [](const std::string& l, const std::string&) { ::truncate(l.c_str(), 900); },
         changed},
        {"grown by a writer", 768,
         [](const std::string& l, const std::string&) { std::ofstream(l, std::ios::app) << "x"; }, changed},
        {"grown after its last block", 1000,
         [](const std::string& l, const std::string&) { std::ofstream(l, std::ios::app) << "x"; }, changed},
        {"a hard link to another file swapped in", 768,
         [](const std::string& l, const std::string& o) {
             std::filesystem::create_hard_link(o, l + ".tmp");
             std::filesystem::rename(l + ".tmp", l);
         },
         replaced},
        {"renamed away, another file of the same length in its place", 768,
         [](const std::string& l, const std::string& o) {
             std::filesystem::rename(l, o + ".moved");
             std::filesystem::copy_file(o + ".moved", l);
         },
         replaced},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DIR_ENTRY* e = Serve("/f", 1000);
        const std::string local = Local("f"), other = Local("mine");
        std::filesystem::remove(local);
        std::filesystem::remove(other + ".moved");
        Spill(other, "not yours");
        server_->ClearLog();
        Recorder rec;
        rec.answer = [&](const Note& n) {
            if (n.code == NOTIFY_UPDATE && n.pos == c.at) c.meddle(local, other);
            return int16_t{1};
        };
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
        std::vector<Note> want{{NOTIFY_INIT, local, 0, 0}, {NOTIFY_UPDATE, local, 768, 1000}};
        if (c.at == 1000) want.push_back({NOTIFY_UPDATE, local, 1000, 1000});
        want.push_back({NOTIFY_ERROR, local, 0, 0});
        EXPECT_EQ(rec.notes, want);
        EXPECT_EQ(dbg.Lines(),
                  std::vector<std::string>{"FSP_GetFile: Local file '" + local + "' was " + c.why + "!\n"});
        EXPECT_EQ(Slurp(other), "not yours");
        if (std::filesystem::exists(other + ".moved")) {
            EXPECT_EQ(Slurp(other + ".moved"), data_.substr(0, 768));
        }
        Settle();
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), (std::vector<uint32_t>{0, 768}));
        if (std::string(c.what) == "removed") {
            EXPECT_FALSE(std::filesystem::exists(local)) << "made again";
        }
    }
}

// A name found free is created only while it is: a file that appears there
// before the download creates it (here, while the start is notified) is left
// as it was and the download fails.
TEST_F(GetFile, NameThatMustBeNewIsNeverTakenFromAnotherFile) {
    DIR_ENTRY* e = Serve("/f", 1000);
    const std::string local = Local("f");
    Recorder rec;
    rec.answer = [&](const Note& n) {
        if (n.code == NOTIFY_INIT) Spill(local, "appeared meanwhile");
        return int16_t{1};
    };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, {local.c_str(), FspCreate::NewOnly, std::nullopt}, e, rec.File()), 0);
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Unable to create local file '" + local + "'!\n"});
    EXPECT_EQ(Slurp(local), "appeared meanwhile");
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT}));
    Settle();
    EXPECT_EQ(server_->RequestCount(), 0u);

    // While it stays free, the file is made and fetched as usual.
    const std::string fresh = Local("fresh");
    ASSERT_EQ(FSP_GetFile(sock_, &to_, {fresh.c_str(), FspCreate::NewOnly, std::nullopt}, e, nullptr), 1);
    EXPECT_TRUE(Slurp(fresh) == data_);
}

// What the check before a continued download compared is the file that is
// continued: a file another program changed, put in its place or put where
// there was none meanwhile is left exactly as it is (record included), the
// download fails, and nothing is asked of the server.
TEST_F(GetFile, FileChangedBetweenTheCheckAndTheDownloadIsLeftAlone) {
    struct Case {
        const char* what;
        bool bStart;  // the local start of the file is there when checked
        std::function<void(const std::string& local, const std::string& other)> meddle;
        const char* why;  // nullptr: the download goes ahead
    };
    const Case cases[] = {
        {"left alone", true, [](const std::string&, const std::string&) {}, nullptr},
        {"grown by a writer", true,
         [](const std::string& l, const std::string&) { std::ofstream(l, std::ios::app) << "x"; },
         "was changed by another program"},
        {"cut", true, [](const std::string& l, const std::string&) { ::truncate(l.c_str(), 300); },
         "was changed by another program"},
        {"a hard link to another file swapped in", true,
         [](const std::string& l, const std::string& o) {
             std::filesystem::create_hard_link(o, l + ".tmp");
             std::filesystem::rename(l + ".tmp", l);
         },
         "is not the user's own"},  // it has a second name now
        {"renamed away, a copy of it in its place", true,
         [](const std::string& l, const std::string& o) {
             std::filesystem::rename(l, o + ".moved");
             std::filesystem::copy_file(o + ".moved", l);
         },
         "was replaced or removed"},
        {"a file where the check found none", false,
         [](const std::string& l, const std::string& o) { std::filesystem::copy_file(o, l); },
         "was replaced or removed"},
        // Gone, it is made anew: nothing of anyone's is at stake.
        {"removed", true, [](const std::string& l, const std::string&) { std::filesystem::remove(l); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DIR_ENTRY* e = Serve("/f", 1000);
        const std::string local = Local("f"), other = Local("mine");
        for (const std::string& f : {local, other, other + ".moved"}) std::filesystem::remove(f);
        Spill(other, data_.substr(0, 500));
        if (c.bStart) Spill(local, data_.substr(0, 500));
        FSP_CHECKED_FILE checked;
        ASSERT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e, checked, nullptr), 1);
        EXPECT_EQ(checked.bExists, c.bStart);
        c.meddle(local, other);
        const std::string before = Slurp(local);
        char record[256];
        const ssize_t nRecord = ::getxattr(local.c_str(), FSP_SOURCE_XATTR, record, sizeof record);
        Settle();
        server_->ClearLog();
        DebugCapture dbg;
        if (!c.why) {
            EXPECT_EQ(FSP_GetFile(sock_, &to_, {local.c_str(), FspCreate::Continue, checked}, e, nullptr), 1);
            EXPECT_TRUE(Slurp(local) == data_);
            continue;
        }
        EXPECT_EQ(FSP_GetFile(sock_, &to_, {local.c_str(), FspCreate::Continue, checked}, e, nullptr), 0);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Local file '" + local + "' " + c.why + "!\n"});
        EXPECT_EQ(Slurp(local), before);
        EXPECT_EQ(::getxattr(local.c_str(), FSP_SOURCE_XATTR, record, sizeof record), nRecord) << "record written";
        EXPECT_EQ(Slurp(other), data_.substr(0, 500));
        Settle();
        EXPECT_TRUE(PositionsOf(fspserve::CC_GET_FILE).empty());
    }
}

// In a folder others may write to (mode 1777, as the temporary folder is),
// another user plants a file under the name: the remote file with a few
// bytes changed, an empty file, or the remote file's true start. None is
// continued or cut, whatever it holds: the check refuses it before asking
// anything, and so does the download, either way; the file stays exactly as
// planted. A file of one's own with a second name (a hard link) is refused
// the same way.
TEST_F(GetFile, AnotherUsersFileIsNeverContinuedOrWritten) {
    DIR_ENTRY* e = Serve("/pub/tool.sh", 3000, 17);
    const std::string shared = Local("shared");
    std::filesystem::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    std::string forged = data_;
    for (std::size_t i = 1200; i < 1219; ++i) forged[i] = '#';
    const uid_t other = 4242;
    struct Case {
        const char* what;
        std::string contents;
        bool otherUser;  // else: one's own, with a hard link beside it
    };
    const Case cases[] = {
        {"the remote file, 19 bytes of its middle replaced", forged, true},
        {"an empty file", "", true},
        {"the remote file's true start", data_.substr(0, 1000), true},
        {"one's own start, with a second name", data_.substr(0, 1000), false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherUser && !root) continue;  // only root can give a file away
        const std::string local = shared + "/tool.sh", link = Local("tool-link");
        std::filesystem::remove(local);
        std::filesystem::remove(link);
        Spill(local, c.contents);
        ASSERT_EQ(::chmod(local.c_str(), 0666), 0);
        if (c.otherUser) {
            ASSERT_EQ(::chown(local.c_str(), other, other), 0);
        } else {
            std::filesystem::create_hard_link(local, link);
        }
        struct stat before {};
        ASSERT_EQ(::stat(local.c_str(), &before), 0);
        server_->ClearLog();
        DebugCapture dbg;
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e), 0);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_CheckFile: Local file is not the user's own!\n"});
        const std::string line = "FSP_GetFile: Local file '" + local + "' is not the user's own!\n";
        // Where the system protects files in sticky folders, opening
        // another user's file to create it fails before it is looked at.
        const std::string refused = "FSP_GetFile: Unable to create local file '" + local + "'!\n";
        for (int16_t bCreate : {0, 1}) {
            DebugCapture get;
            EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), bCreate, e, nullptr), 0);
            ASSERT_EQ(get.Lines().size(), 1u);
            EXPECT_TRUE(get.Lines()[0] == line || (bCreate && c.otherUser && get.Lines()[0] == refused))
                << get.Lines()[0];
        }
        Settle();
        EXPECT_TRUE(LogOf(fspserve::CC_GET_FILE).empty());
        EXPECT_TRUE(Slurp(local) == c.contents);
        struct stat after {};
        ASSERT_EQ(::stat(local.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(::getxattr(local.c_str(), FSP_SOURCE_XATTR, nullptr, 0), -1) << "a record was written";
    }
}

// A CC_ERR ends the download whatever position it names: the reply to the
// second block that names position 0 is taken, not waited past for ever.
TEST_F(GetFile, ErrorNamingAnotherPositionEndsTheDownload) {
    for (uint32_t errorPos : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(errorPos);
        DIR_ENTRY* e = Serve("/f", 2000);
        server_->ClearRules();
        fspserve::Rule r;
        r.action = Action::Error;
        r.match.cmd = fspserve::CC_GET_FILE;
        r.match.pos = 768;
        r.text = "refused later";
        r.errorPos = errorPos;
        server_->AddRule(r);
        server_->ClearLog();
        const std::string local = Local("f");
        Recorder rec;
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
        EXPECT_EQ(rec.notes,
                  (std::vector<Note>{
                      {NOTIFY_INIT, local, 0, 0}, {NOTIFY_UPDATE, local, 768, 2000}, {NOTIFY_ERROR, local, 0, 0}}));
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Error 'refused later' returned!\n"});
        EXPECT_TRUE(Slurp(local) == data_.substr(0, 768));
        Settle();
        EXPECT_EQ(LogOf(fspserve::CC_GET_FILE).size(), 2u) << "the second block was asked again";
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    }
}

// A server that never ends a file: the download may run past the listed size
// (a file grows while it is fetched) by as much again as listed, at least
// FSP_GROWTH_ROOM, and never past the last byte a 32-bit position addresses.
// The block that would pass that end is not written, the download fails, and
// what came stays. Each case continues a sparse local file from close to that
// end, so only the last few blocks travel.
TEST_F(GetFile, DownloadsThatNeverEndStopAtTheirBound) {
    constexpr uint64_t kRoom = FSP_GROWTH_ROOM;
    struct Case {
        const char* what;
        uint32_t listed;
        uint64_t bound;  // the longest the local file may become
    };
    const Case cases[] = {
        {"listed 1000", 1000, 1000 + kRoom},
        {"listed empty", 0, kRoom},
        {"listed 100 MiB", 100u << 20, 200u << 20},
        {"listed 3 GiB: the position's end comes first", 3u << 30, 0xFFFFFFFFu},
        {"listed 4 GiB - 1", 0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    server_->SetEndlessFile("/endless");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Listed again at the bound, it is no larger.
        server_->SetVirtualDir("/", {{"endless", c.listed, 0, fspserve::RDTYPE_FILE}});
        DIR_ENTRY* e = EntryFor("/endless", c.listed);
        const std::string local = Local("endless");
        std::filesystem::remove(local);
        const uint64_t from = c.bound - 3 * 768 - 100;
        ASSERT_EQ(::close(::open(local.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        ASSERT_EQ(::truncate(local.c_str(), static_cast<off_t>(from)), 0);
        server_->ClearLog();
        Recorder rec;
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, rec.File()), 0);
        const uint64_t end = from + 3 * 768;  // the fourth block would pass the bound
        EXPECT_EQ(std::filesystem::file_size(local), end);
        EXPECT_EQ(rec.Codes(),
                  (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_UPDATE, NOTIFY_UPDATE, NOTIFY_UPDATE, NOTIFY_ERROR}));
        const std::string past =
            "FSP_GetFile: File runs on past " + std::to_string(c.bound) + " bytes, listed " + std::to_string(c.listed);
        EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{past + "; listing it again\n", past + "; stopped!\n"}));
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), std::vector<uint32_t>{0});
        // Every byte at its own place: nothing wrapped round to the start.
        std::ifstream f(local, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(from));
        std::string tail(std::istreambuf_iterator<char>(f), {});
        EXPECT_TRUE(tail == fspserve::EndlessFileBytes(from, 3 * 768));
        const auto asked = PositionsOf(fspserve::CC_GET_FILE);
        EXPECT_EQ(asked,
                  (std::vector<uint32_t>{static_cast<uint32_t>(from), static_cast<uint32_t>(from + 768),
                                         static_cast<uint32_t>(from + 1536), static_cast<uint32_t>(from + 2304)}));
        std::filesystem::remove(local);
    }
}

// A file listed small that really is large (a log written while it was
// listed): at its bound its directory is listed again, and a size there past
// the position is taken as the listed size, with its own bound; the download
// goes on to the file's end. A listing that gives no more, or lacks the
// file, or brings no reply, ends it as before; the listing's time-outs go to
// the callback at the position reached.
TEST_F(GetFileFaults, FileListedSmallIsListedAgainAtItsBound) {
    const uint32_t real = FSP_GROWTH_ROOM + 5000, from = FSP_GROWTH_ROOM - 2000;
    const std::string log = Pattern(real, 12);
    server_->SetVirtualFile("/logs/app.log", log);
    server_->SetVirtualFile("/logs/gone.log", log);
    struct Case {
        const char* what;
        const char* path;
        bool stillSmall;     // the listing gives the old size once more
        bool listingSilent;  // the listing brings no reply
        int16_t want;
    };
    const Case cases[] = {
        {"listed again with its size", "/logs/app.log", false, false, 1},
        {"listed again as small", "/logs/app.log", true, false, 0},
        {"not in the listing any more", "/logs/gone.log", false, false, 0},
        {"the listing brings no reply", "/logs/app.log", false, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_->ClearRules();
        server_->SetVirtualDir("/logs", {{"app.log", real, 0, fspserve::RDTYPE_FILE}});
        if (c.stillSmall) server_->SetListedSize("/logs/app.log", 0, 1);
        if (c.listingSilent) AddFault(fspserve::CC_GET_DIR, Action::DropRequest, {});
        DIR_ENTRY* e = EntryFor(c.path, 0);
        const std::string local = Local("app.log");
        std::filesystem::remove(local);
        // The start is on disk already (sparse), as a resumed download has it.
        ASSERT_EQ(::close(::open(local.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        ASSERT_EQ(::truncate(local.c_str(), from), 0);
        server_->ClearLog();
        Recorder rec;
        rec.answer = [](const Note& n) -> int16_t { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, rec.File()), c.want);
        const std::string past =
            "FSP_GetFile: File runs on past " + std::to_string(FSP_GROWTH_ROOM) + " bytes, listed 0";
        EXPECT_TRUE(dbg.Has(past + "; listing it again\n"));
        EXPECT_EQ(dbg.Has("FSP_GetFile: Listed now with " + std::to_string(real) + " bytes, going on\n"), c.want == 1);
        EXPECT_EQ(dbg.Has(past + "; stopped!\n"), c.want == 0);
        std::ifstream f(local, std::ios::binary);
        f.seekg(from);
        const std::string tail(std::istreambuf_iterator<char>(f), {});
        const uint32_t kept = c.want ? real : from + 2 * 768;  // the third block would pass the bound
        EXPECT_TRUE(tail == log.substr(from, kept - from));
        Settle();
        const auto dirs = LogOf(fspserve::CC_GET_DIR);
        ASSERT_FALSE(dirs.empty());
        EXPECT_EQ(dirs.front().path, "logs");
        EXPECT_EQ(dirs.front().pos, 0u);
        // The listing's silence is the download's time-out, at the bound.
        const bool timedOut = !rec.notes.empty() && std::any_of(rec.notes.begin(), rec.notes.end(),
                                                                [](const Note& n) { return n.code == NOTIFY_TIMEOUT; });
        EXPECT_EQ(timedOut, c.listingSilent);
        if (c.listingSilent) {
            const Note timeout{NOTIFY_TIMEOUT, local, from + 2 * 768, 0};
            EXPECT_NE(std::find(rec.notes.begin(), rec.notes.end(), timeout), rec.notes.end());
        }
        if (c.want) {
            // From the bound on, the progress is told against the size listed now.
            EXPECT_EQ(rec.notes[rec.notes.size() - 2], (Note{NOTIFY_UPDATE, local, real, real}));
        }
        std::filesystem::remove(local);
    }
}

// Kept: a file that grew while it was fetched is whole and done, up to that
// bound; one byte more is not.
TEST_F(GetFile, FileGrownUpToTheBoundIsDone) {
    const uint32_t listed = 1000, bound = listed + FSP_GROWTH_ROOM;
    for (uint32_t served : {bound, bound + 1}) {
        SCOPED_TRACE(served);
        Serve("/grown", served, 9);
        const std::string local = Local("grown");
        std::filesystem::remove(local);
        // The start is on disk already (sparse), as a resumed download has it.
        const uint32_t from = served - 2000;
        ASSERT_EQ(::close(::open(local.c_str(), O_WRONLY | O_CREAT, 0600)), 0);
        ASSERT_EQ(::truncate(local.c_str(), from), 0);
        DIR_ENTRY* listedEntry = EntryFor("/grown", listed);
        const int16_t want = served <= bound ? 1 : 0;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, listedEntry, nullptr), want);
        std::ifstream f(local, std::ios::binary);
        f.seekg(from);
        std::string tail(std::istreambuf_iterator<char>(f), {});
        EXPECT_TRUE(tail == data_.substr(from, want ? std::string::npos : (bound - from) / 768 * 768));
        std::filesystem::remove(local);
    }
}

// A file that ends before the size its listing gave is not the file: the
// download fails, telling the callback, and keeps what came so that a later
// fetch continues it. One that ends beyond the listed size is done.
TEST_F(GetFile, FileEndingShortOfItsListedSizeFails) {
    const struct {
        const char* what;
        uint32_t served, listed;
        int16_t want;
    } cases[] = {
        {"100 of a listed 100,000", 100, 100000, 0},
        {"ends one block early", 1536, 2304, 0},
        {"empty, listed 10", 0, 10, 0},
        {"one byte short", 999, 1000, 0},
        {"exactly listed", 1000, 1000, 1},
        {"longer than listed", 3000, 1000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data_ = Pattern(c.served, c.served + 1);
        const std::string path = std::string("/short") + std::to_string(c.served) + "-" + std::to_string(c.listed);
        server_->SetVirtualFile(path, data_);
        DIR_ENTRY* e = EntryFor(path, c.listed);
        const std::string local = Local(path.substr(1));
        server_->ClearLog();
        Recorder rec;
        std::size_t byesAtError = 99;
        rec.answer = ByesWhen(NOTIFY_ERROR, &byesAtError);
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), c.want);
        EXPECT_TRUE(Slurp(local) == data_);  // kept as it came
        auto want = Wanted(local, 0, c.served, c.listed);
        if (!c.want) {
            want.back() = Note{NOTIFY_ERROR, local, 0, 0};
            EXPECT_EQ(byesAtError, 0u);
            EXPECT_EQ(dbg.Lines(),
                      std::vector<std::string>{"FSP_GetFile: File ended at " + std::to_string(c.served) +
                                               " of its listed " + std::to_string(c.listed) + " bytes!\n"});
        } else {
            EXPECT_TRUE(dbg.Lines().empty());
        }
        EXPECT_EQ(rec.notes, want);
        Settle();
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    }
}

TEST_F(GetFile, FileShrinkingWhileFetchedFailsAndResumesOnceWhole) {
    DIR_ENTRY* e = Serve("/shrink", 5000, 4);
    const std::string whole = data_;
    const std::string local = Local("shrink");
    Recorder rec;
    rec.answer = [&](const Note& n) {
        if (n.code == NOTIFY_UPDATE && n.pos == 1536) server_->SetVirtualFile("/shrink", whole.substr(0, 2000));
        return int16_t{1};
    };
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
    EXPECT_EQ(rec.Codes().back(), NOTIFY_ERROR);
    EXPECT_TRUE(Slurp(local) == whole.substr(0, 2000));

    // Whole again on the server: append continues the kept part.
    server_->SetVirtualFile("/shrink", whole);
    server_->ClearLog();
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, nullptr), 1);
    EXPECT_TRUE(Slurp(local) == whole);
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), Positions(2000, 5000));
}

// Whatever has the local name but a regular file is never opened for
// writing: no link is followed out of the folder, and a FIFO never blocks.
TEST_F(GetFile, LinksAndSpecialFilesAreNeverWrittenThrough) {
    DIR_ENTRY* e = Serve("/f", 1000);
    const std::string outside = Local("outside");
    std::filesystem::create_directory(outside);
    const std::string target = outside + "/target", missing = outside + "/missing";
    Spill(target, "not yours");
    std::filesystem::create_directory(Local("in"));
    std::filesystem::create_symlink(missing, Local("in/dangling"));
    std::filesystem::create_symlink(target, Local("in/tofile"));
    ASSERT_EQ(::mkfifo(Local("in/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(Local("in/readfifo").c_str(), 0600), 0);
    // A FIFO that someone reads: opening it for writing would succeed.
    const int reader = ::open(Local("in/readfifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const char* name : {"dangling", "tofile", "fifo", "readfifo"}) {
        for (int16_t bCreate : {1, 0}) {
            SCOPED_TRACE(std::string(name) + (bCreate ? " create" : " append"));
            const std::string local = Local(std::string("in/") + name);
            server_->ClearLog();
            Recorder rec;
            DebugCapture dbg;
            EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), bCreate, e, rec.File()), 0);
            EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT}));
            EXPECT_EQ(dbg.Lines(),
                      std::vector<std::string>{bCreate ? "FSP_GetFile: Unable to create local file '" + local + "'!\n"
                                                       : "FSP_GetFile: Unable to append to file, it dosen't exist?\n"});
            EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e), 0);
            Settle();
            EXPECT_TRUE(server_->Log().empty());
        }
    }
    char buf[16];
    EXPECT_LE(::read(reader, buf, sizeof buf), 0);  // nothing was written into it
    ::close(reader);
    EXPECT_EQ(Slurp(target), "not yours");
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), std::filesystem::directory_iterator()), 1);
    EXPECT_TRUE(std::filesystem::is_symlink(Local("in/dangling")));
    EXPECT_TRUE(std::filesystem::is_fifo(Local("in/fifo")));
}

// Under a file-size limit, with SIGXFSZ ignored as the program does, a write
// past the limit fails like one to a full disk and keeps what fitted.
TEST_F(GetFile, FileSizeLimitIsAWriteError) {
    DIR_ENTRY* e = Serve("/f", 5000);
    const std::string local = Local("f");
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    lim.rlim_cur = 2000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    Recorder rec;
    DebugCapture dbg;
    const int16_t r = FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Error writing local file!\n"});
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_UPDATE, NOTIFY_UPDATE, NOTIFY_ERROR}));
    EXPECT_TRUE(Slurp(local) == data_.substr(0, 2000));
    Settle();
    EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
}

TEST_F(GetFile, NewFilesGetTheUsualPermissions) {
    DIR_ENTRY* e = Serve("/f", 10);
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        const std::string local = Local("perm" + std::to_string(mask));
        const mode_t old = ::umask(mask);
        const int16_t r = FSP_GetFile(sock_, &to_, local.c_str(), 1, e, nullptr);
        ::umask(old);
        ASSERT_EQ(r, 1);
        struct stat st {};
        ASSERT_EQ(::stat(local.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    }
}

TEST_F(GetFile, InitRefusedTouchesNothing) {
    DIR_ENTRY* e = Serve("/f", 10);
    const std::string local = Local("f");
    Spill(local, "keep me");
    Recorder rec;
    rec.answer = [](const Note&) { return int16_t{0}; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, rec.File()), 0);
    EXPECT_EQ(rec.notes, (std::vector<Note>{{NOTIFY_INIT, local, 0, 0}}));
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetFile: Notify proc init bailout!\n"});
    EXPECT_EQ(Slurp(local), "keep me");
    Settle();
    EXPECT_EQ(server_->RequestCount(), 0u);
}

// A peer that answers every request with a reply the test builds byte by
// byte, for replies the test server does not make.
class RawPeer {
public:
    using Answer = std::function<std::vector<uint8_t>(uint8_t cmd)>;
    explicit RawPeer(Answer a) : answer_(std::move(a)) {
        fd_ = testsupport::BindLoopback();
        addr_ = testsupport::BoundAddress(fd_);
        thread_ = std::thread([this] { Run(); });
    }
    ~RawPeer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    const sockaddr_in* Addr() const { return &addr_; }

    // A reply: header, data and extra bytes, summed from 0.
    static std::vector<uint8_t> Reply(uint8_t cmd, const std::string& data, const std::string& extra) {
        std::vector<uint8_t> v(12 + data.size() + extra.size());
        v[0] = cmd;
        v[6] = static_cast<uint8_t>(data.size() >> 8);
        v[7] = static_cast<uint8_t>(data.size());
        std::copy(extra.begin(), extra.end(), std::copy(data.begin(), data.end(), v.begin() + 12));
        return v;
    }

private:
    void Run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            uint8_t b[2000];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            const ssize_t n = ::recvfrom(fd_, b, sizeof b, 0, reinterpret_cast<sockaddr*>(&from), &fl);
            if (n < 12) continue;
            std::vector<uint8_t> r = answer_(b[0]);
            r[4] = b[4];  // the sequence number goes back as it came
            r[5] = b[5];
            uint32_t acc = 0;
            r[1] = 0;
            for (uint8_t x : r) acc += x;
            r[1] = static_cast<uint8_t>(acc + (acc >> 8));
            ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
        }
    }
    Answer answer_;
    int fd_;
    sockaddr_in addr_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(GetFile, ErrorTextIsPrintedNoFurtherThanItsLength) {
    const struct {
        std::string data, extra, shown;
    } cases[] = {
        {"denied", "EXTRA-BYTES", "denied"},  // no NUL of its own; extra bytes follow
        {std::string("abc\0def", 7), "", "abc"},
        {"", "\x03", ""},
        {std::string(1024, 'E'), "", std::string(1024, 'E')},
        // Terminal escapes and a forged line stay visible, on the one line.
        {"\x1b]0;owned\x07\x1b[2J\nFSP_GetFile: done\n", "", "\\x1b]0;owned\\x07\\x1b[2J\\nFSP_GetFile: done\\n"},
    };
    DIR_ENTRY* e = EntryFor("/x", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.size());
        RawPeer peer([&](uint8_t cmd) {
            return cmd == CC_GET_FILE ? RawPeer::Reply(CC_ERR, c.data, c.extra) : RawPeer::Reply(CC_BYE, "", "");
        });
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, peer.Addr(), Local("x").c_str(), 1, e, nullptr), 0);
        // The debug channel keeps lines up to its own limit; compare what fits.
        const std::string want = "FSP_GetFile: Error '" + c.shown + "' returned!\n";
        ASSERT_EQ(dbg.Lines().size(), 1u);
        if (want.size() < kDebugLineMax) {
            EXPECT_EQ(dbg.Lines()[0], want);
        } else {
            EXPECT_EQ(dbg.Lines()[0], want.substr(0, dbg.Lines()[0].size()));
        }
    }
}

}  // namespace
}  // namespace retrieval_test
