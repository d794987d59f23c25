// Directory listings fetched from the test server: what arrives in the list,
// which requests are made, and the notifications and clean-up of each path.
#include "retrieval_fixture.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "debug_capture.h"

namespace retrieval_test {
namespace {

using fspserve::Entry;

struct Want {
    std::string name;
    uint32_t size, time;
    uint16_t flags;
    bool operator==(const Want&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Want& w) {
    return o << "{'" << w.name << "', " << w.size << ", " << w.time << ", " << w.flags << "}";
}

std::vector<Want> Contents(DIR_LIST_PTR l) {
    std::vector<Want> v;
    for (uint16_t i = 0; i < DL_GetNumEntries(l); ++i) {
        const DIR_ENTRY* e = DL_GetEntry(l, i);
        v.push_back({e->szName, e->dwSize, e->dwTime, e->wFlags});
    }
    return v;
}

const std::vector<Want> kDots = {{".", 512, 0, 1}, {"..", 512, 0, 1}};

// What a list made from these entries holds: the names cut to 255 bytes, and
// the directories "." and ".." added at the end when the listing lacks them.
std::vector<Want> WithDots(std::vector<Want> v) {
    for (const Want& dot : kDots)
        if (std::none_of(v.begin(), v.end(), [&](const Want& w) { return w.name == dot.name && w.flags == 1; }))
            v.push_back(dot);
    return v;
}
std::vector<Want> Expected(const std::vector<Entry>& entries) {
    std::vector<Want> v;
    for (const auto& e : entries)
        v.push_back({e.name.substr(0, 255), e.size, e.time, static_cast<uint16_t>(e.type == fspserve::RDTYPE_DIR)});
    return WithDots(v);
}

std::string Rec(uint8_t type, const std::string& name, uint32_t size = 0, uint32_t time = 0) {
    return fspserve::EncodeRecord(Entry{name, size, time, type});
}
const std::string kEnd = Rec(fspserve::RDTYPE_END, "");

// Names of every length from 1 to 255 (so every padding), with blanks, dots
// and bytes above 127; sizes and times with their high bits set.
std::vector<Entry> MakeEntries(std::size_t n) {
    const char chars[] = "abcXYZ019 .-_~\xE4\xFF";
    std::vector<Entry> v;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t len = 1 + (i * 13 + n) % 255;
        std::string name = std::to_string(i) + "-";
        for (std::size_t k = 0; name.size() < len; ++k) name += chars[(i + k) % (sizeof chars - 1)];
        name.resize(len);
        v.push_back({name, static_cast<uint32_t>(i * 2654435761u), static_cast<uint32_t>(0x80000000u + i * 977),
                     i % 3 == 0 ? fspserve::RDTYPE_DIR : fspserve::RDTYPE_FILE});
    }
    return v;
}

// The positions a correct client asks for: every block until the first one
// shorter than 768 bytes (or one past the end, which comes back empty).
std::vector<uint32_t> WantedPositions(const std::vector<std::string>& blocks) {
    std::vector<uint32_t> p;
    uint32_t pos = 0;
    for (const auto& b : blocks) {
        p.push_back(pos);
        pos += static_cast<uint32_t>(b.size());
        if (b.size() < 768) return p;
    }
    p.push_back(pos);
    return p;
}

class GetDir : public ServerTest {};

TEST_F(GetDir, ListingsOfBothLayoutsDecodeExactly) {
    for (std::size_t block : {std::size_t{768}, std::size_t{1024}}) {
        server_->SetListingBlockSize(block);
        for (std::size_t n : {0, 1, 2, 30, 31, 100, 257, 494, 496, 497, 2000}) {
            SCOPED_TRACE("block " + std::to_string(block) + ", " + std::to_string(n) + " entries");
            const auto entries = MakeEntries(n);
            server_->SetVirtualDir("/d", entries, false);
            server_->ClearLog();
            Recorder rec;
            DebugCapture dbg;
            DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/d", rec.Dir());
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(Contents(l), Expected(entries));
            EXPECT_EQ(l->depParent, nullptr);
            // The finished list keeps no room it does not use.
            EXPECT_EQ(l->wNumAlloc, l->wNumItems);
            EXPECT_EQ(l->dwNameAlloc, l->dwNameUsed);
            DL_Done(l);

            const auto want = WantedPositions(fspserve::LayOutListing(entries, block));
            EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), want);
            std::vector<uint16_t> codes{NOTIFY_INIT};
            codes.insert(codes.end(), want.size(), NOTIFY_UPDATE);
            codes.push_back(NOTIFY_DONE);
            EXPECT_EQ(rec.Codes(), codes);
            EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
            EXPECT_TRUE(dbg.Lines().empty()) << dbg.Lines().front();
        }
    }
}

TEST_F(GetDir, ServedFolderWithDotsKeepsTheServersOrder) {
    const auto entries = MakeEntries(40);
    server_->SetVirtualDir("/pub", entries, true);
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/pub", nullptr);
    ASSERT_NE(l, nullptr);
    auto want = Expected(entries);  // the dots are at its end
    want.resize(want.size() - 2);
    const auto got = Contents(l);
    ASSERT_EQ(got.size(), want.size() + 2);
    EXPECT_EQ(got[0].name, ".");
    EXPECT_EQ(got[1].name, "..");
    EXPECT_EQ(std::vector<Want>(got.begin() + 2, got.end()), want);
    DL_Done(l);
}

TEST_F(GetDir, RequestsCarryThePathWithoutItsSlashAndThePreferredSize) {
    server_->SetVirtualDir("/pub/src", MakeEntries(3), false);
    server_->SetVirtualDir("/", MakeEntries(2), false);
    const struct {
        const char* path;
        const char* sent;
        std::size_t length;
    } cases[] = {{"/", "", 12 + 1 + 2}, {"/pub/src", "pub/src", 12 + 8 + 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_->ClearLog();
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, c.path, nullptr);
        ASSERT_NE(l, nullptr);
        DL_Done(l);
        const auto reqs = LogOf(fspserve::CC_GET_DIR);
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, c.sent);
        EXPECT_EQ(reqs[0].length, c.length);
        EXPECT_EQ(reqs[0].preferred, std::optional<uint16_t>(768));
        EXPECT_EQ(reqs[0].pos, 0u);
    }
}

// Raw blocks: the listing cases of the protocol, and blocks laid out with
// fill, unknown types and long names.
struct RawCase {
    const char* what;
    std::vector<std::string> blocks;
    std::vector<Want> want;
    std::vector<uint32_t> positions;
};

std::string Fill(std::string b, std::size_t to, char with) {
    b.resize(to, with);
    return b;
}

std::vector<RawCase> RawCases() {
    std::vector<RawCase> v;
    {
        // 700 bytes: one request, one update.
        RawCase c{"700 bytes", {}, {}, {0}};
        std::string b;
        for (int i = 0; b.size() + 20 + kEnd.size() <= 700; ++i) {
            const std::string nm = "name-" + std::to_string(1000 + i);  // 9 chars: 20-byte records
            b += Rec(fspserve::RDTYPE_FILE, nm, i, i);
            c.want.push_back({nm, static_cast<uint32_t>(i), static_cast<uint32_t>(i), 0});
        }
        c.blocks = {Fill(b + kEnd, 700, '\0')};
        v.push_back(c);
    }
    {
        // Exactly 768 bytes: a second request at 768 gets the empty reply.
        RawCase c{"exactly 768 bytes", {}, {}, {0, 768}};
        std::string b;
        for (int i = 0; i < 48; ++i) {
            const std::string nm = "f" + std::to_string(100 + i);  // 4 chars: 16-byte records
            b += Rec(fspserve::RDTYPE_DIR, nm, 1, 2);
            c.want.push_back({nm, 1, 2, 1});
        }
        c.blocks = {b};
        v.push_back(c);
    }
    v.push_back({"only END", {kEnd}, kDots, {0}});
    {
        std::string unknown(12, '\xEE');
        unknown[8] = 0x07;
        v.push_back({"only unknown types", {unknown + unknown + kEnd}, kDots, {0}});
        v.push_back({"unknown type 0x07 steps 12 bytes",
                     {unknown + Rec(1, "after", 5, 6) + unknown + Rec(2, "dir") + kEnd},
                     {{"after", 5, 6, 0}, {"dir", 0, 0, 1}},
                     {0}});
    }
    {
        // A 0x2A record ends its block; the next block starts afresh.
        std::string skip = std::string(8, '\0') + '\x2A' + "tail-that-is-no-record";
        std::string first = Fill(Rec(1, "one") + Rec(1, "two") + skip, 768, '\x2A');
        v.push_back({"0x2A ends its block",
                     {first, Rec(2, "three") + kEnd},
                     {{"one", 0, 0, 0}, {"two", 0, 0, 0}, {"three", 0, 0, 1}},
                     {0, 768}});
    }
    {
        // END in the middle of a 768-byte block drops the rest of it; the
        // next request still asks for 768.
        std::string first = Fill(Rec(1, "kept") + kEnd + Rec(1, "dropped"), 768, '\0');
        v.push_back(
            {"END mid-block", {first, Rec(1, "next") + kEnd}, {{"kept", 0, 0, 0}, {"next", 0, 0, 0}}, {0, 768}});
    }
    {
        // 1024-byte blocks are decoded to their end; a block of 800 is not the last.
        std::string a, b;
        std::vector<Want> want;
        int i = 0;
        while (a.size() + 16 <= 1024) {
            const std::string nm = "a" + std::to_string(100 + i++);
            a += Rec(1, nm);
            want.push_back({nm, 0, 0, 0});
        }
        a = Fill(a, 1024, '\x2A');
        while (b.size() + 16 <= 800) {
            const std::string nm = "b" + std::to_string(100 + i++);
            b += Rec(2, nm);
            want.push_back({nm, 0, 0, 1});
        }
        b = Fill(b, 800, '\x2A');
        v.push_back({"blocks of 1024 and 800", {a, b}, want, {0, 1024, 1824}});
    }
    {
        // A name of 255 bytes stays whole; a longer one is cut, and the next
        // record is found.
        const std::string whole(255, 'w'), longName(300, 'n');
        v.push_back({"names of 255 and 300 characters",
                     {Rec(1, whole, 5, 6) + Rec(1, longName, 7, 8) + Rec(1, "next") + kEnd},
                     {{whole, 5, 6, 0}, {std::string(255, 'n'), 7, 8, 0}, {"next", 0, 0, 0}},
                     {0}});
    }
    // "." and ".." are added when missing, at the end and only the one that
    // is missing; a second "." is an entry like any other.
    v.push_back({"only '..'", {Rec(2, "..") + Rec(1, "a") + kEnd}, {{"..", 0, 0, 1}, {"a", 0, 0, 0}}, {0}});
    v.push_back({"only '.'", {Rec(1, "a") + Rec(2, ".") + kEnd}, {{"a", 0, 0, 0}, {".", 0, 0, 1}}, {0}});
    // Only a directory leads anywhere: files of those names do not stand in.
    v.push_back({"'..' and '.' as files",
                 {Rec(1, "..", 1) + Rec(1, ".", 2) + Rec(2, "sub") + kEnd},
                 {{"..", 1, 0, 0}, {".", 2, 0, 0}, {"sub", 0, 0, 1}, {".", 512, 0, 1}, {"..", 512, 0, 1}},
                 {0}});
    v.push_back({"two '.'",
                 {Rec(2, ".", 1) + Rec(2, ".", 2) + kEnd},
                 {{".", 1, 0, 1}, {".", 2, 0, 1}, {"..", 512, 0, 1}},
                 {0}});
    return v;
}

TEST_F(GetDir, RawBlocksDecodeAsLaidOut) {
    for (const auto& c : RawCases()) {
        SCOPED_TRACE(c.what);
        server_->SetRawListing("/raw", c.blocks);
        server_->ClearLog();
        Recorder rec;
        std::size_t byesAtDone = 99;
        rec.answer = ByesWhen(NOTIFY_DONE, &byesAtDone);
        uint16_t wDropped = GD_LIST_FULL;
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/raw", rec.Dir(), &wDropped);
        EXPECT_EQ(byesAtDone, 1u);  // a listing is done after the goodbye
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(Contents(l), WithDots(c.want));
        EXPECT_EQ(wDropped, GD_COMPLETE);
        DL_Done(l);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), c.positions);
        std::vector<uint16_t> codes{NOTIFY_INIT};
        codes.insert(codes.end(), c.positions.size(), NOTIFY_UPDATE);
        codes.push_back(NOTIFY_DONE);
        EXPECT_EQ(rec.Codes(), codes);
    }
}

TEST_F(GetDir, InitRefusedSendsNothing) {
    Recorder rec;
    rec.answer = [](const Note& n) { return n.code == NOTIFY_INIT ? 0 : 1; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetDir(sock_, &to_, "/", rec.Dir()), nullptr);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT}));
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetDir: Notify proc(INIT) returned error!\n"});
    Settle();
    EXPECT_EQ(server_->RequestCount(), 0u);
}

TEST_F(GetDir, UpdateRefusedOnTheFirstBlockDecodesNothing) {
    // Decoding this block would write the decoder's line for the cut record.
    server_->SetRawListing("/raw", {Rec(1, "a") + std::string(8, '\0') + '\x01' + "no-nul"});
    Recorder rec;
    rec.answer = [](const Note& n) { return n.code == NOTIFY_UPDATE ? 0 : 1; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetDir(sock_, &to_, "/raw", rec.Dir()), nullptr);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_UPDATE, NOTIFY_ERROR}));
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetDir: Notify proc (UPDATE) returned error!\n"});
    const auto log = server_->Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].cmd, fspserve::CC_GET_DIR);
    EXPECT_EQ(log[1].cmd, fspserve::CC_BYE);
}

TEST_F(GetDir, TimeoutsAnsweredWithRetryRepeatTheSameRequest) {
    server_->SetVirtualDir("/d", MakeEntries(5), false);
    Recorder rec;
    rec.answer = SilentUntilTimeouts(3);
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/d", rec.Dir());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Contents(l), Expected(MakeEntries(5)));
    DL_Done(l);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_TIMEOUT, NOTIFY_TIMEOUT, NOTIFY_TIMEOUT,
                                                  NOTIFY_UPDATE, NOTIFY_DONE}));
    // Four exchanges of the same request: three of silent transmissions
    // (their low sequence bits counting up from 0 each time), then one that
    // was answered.
    const auto reqs = LogOf(fspserve::CC_GET_DIR);
    ASSERT_GE(reqs.size(), 3 * kSilentSends + 1);
    for (std::size_t i = 0; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].pos, 0u);
        EXPECT_EQ(reqs[i].seq & 0xFFFC, reqs[0].seq & 0xFFFC);
        if (i <= 3 * kSilentSends) {
            EXPECT_EQ(reqs[i].seq & 3u, (i % kSilentSends) & 3u) << i;
        }
    }
    EXPECT_GE(clock_->NowMs(), 3u * 16250u);
}

TEST_F(GetDir, TimeoutAnsweredZeroFailsWithoutGoodbye) {
    server_->SetSilent(true);
    Recorder rec;
    rec.answer = [](const Note& n) { return n.code == NOTIFY_TIMEOUT ? 0 : 1; };
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetDir(sock_, &to_, "/", rec.Dir()), nullptr);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_TIMEOUT, NOTIFY_ERROR}));
    EXPECT_TRUE(dbg.Has("FSP_GetDir: Unable to get anything"));
    Settle();
    EXPECT_EQ(LogOf(fspserve::CC_GET_DIR).size(), kSilentSends);
    EXPECT_TRUE(LogOf(fspserve::CC_BYE).empty());
}

TEST_F(GetDir, NoCallbackAndNoReplyFailsAtOnce) {
    server_->SetSilent(true);
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetDir(sock_, &to_, "/", nullptr), nullptr);
    EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"FSP_Interact: Remote server not responding.",
                                                     "FSP_GetDir: Unable to get anything"}));
    EXPECT_EQ(clock_->NowMs(), 16250u);  // one exchange's schedule, no retry
    Settle();
    EXPECT_EQ(LogOf(fspserve::CC_GET_DIR).size(), kSilentSends);
    EXPECT_TRUE(LogOf(fspserve::CC_BYE).empty());
}

// Whatever position the error names: it ends the listing at once.
TEST_F(GetDir, ErrorOnTheThirdBlockDiscardsAllAndSaysGoodbyeFirst) {
    server_->SetListingBlockSize(768);
    server_->SetVirtualDir("/big", MakeEntries(200), false);
    for (std::optional<uint32_t> errorPos :
         {std::optional<uint32_t>{}, std::optional<uint32_t>{0}, std::optional<uint32_t>{0xFFFFFFFFu}}) {
        SCOPED_TRACE(errorPos ? std::to_string(*errorPos) : "the request's");
        server_->ClearRules();
        server_->ClearLog();
        fspserve::Rule r;
        r.action = fspserve::Action::Error;
        r.match.cmd = fspserve::CC_GET_DIR;
        r.match.pos = 2 * 768;
        r.text = "third block refused";
        r.errorPos = errorPos;
        server_->AddRule(r);
        Recorder rec;
        std::size_t byesAtError = 99;
        rec.answer = ByesWhen(NOTIFY_ERROR, &byesAtError);
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetDir(sock_, &to_, "/big", rec.Dir()), nullptr);
        EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_UPDATE, NOTIFY_UPDATE, NOTIFY_ERROR}));
        EXPECT_EQ(byesAtError, 1u);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetDir: Error returned!"});
        EXPECT_EQ(LogOf(fspserve::CC_GET_DIR).size(), 3u) << "the error was not taken at once";
        // The entries of the first two blocks went with the list: LeakSanitizer
        // reports any that stayed allocated.
    }
}

// A block that holds no entry and does not end the listing cannot come in a
// real listing (any entry fits an empty block): it ends the listing, and
// what came before stays. Servers that send such blocks for ever, full or
// short, are asked once for each.
TEST_F(GetDir, BlockWithoutAnEntryEndsTheListing) {
    const std::string entries = Fill(Rec(1, "kept", 3, 4) + Rec(2, "dir"), 768, '\x2A');
    struct Case {
        const char* what;
        std::optional<std::string> endless;  // every request gets this block
        std::vector<std::string> raw;        // or these blocks, in order
        std::vector<Want> want;
        std::vector<uint32_t> positions;
    };
    const Case cases[] = {
        {"endless blocks of 0x00", std::string(768, '\0'), {}, {}, {0}},
        {"endless blocks of 0x2A", std::string(768, '\x2A'), {}, {}, {0}},
        {"endless blocks of 0x07", std::string(768, '\x07'), {}, {}, {0}},
        {"endless 1024-byte blocks of 0x2A", std::string(1024, '\x2A'), {}, {}, {0}},
        {"endless short blocks of 0x2A", std::string(500, '\x2A'), {}, {}, {0}},
        {"endless short blocks of 0x07", std::string(500, '\x07'), {}, {}, {0}},
        {"entries, then a block of fill",
         {},
         {entries, std::string(768, '\x2A'), Rec(1, "never") + kEnd},
         {{"kept", 3, 4, 0}, {"dir", 0, 0, 1}},
         {0, 768}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_->ClearScripts();
        if (c.endless)
            server_->SetEndlessListing("/fill", *c.endless);
        else
            server_->SetRawListing("/fill", c.raw);
        server_->ClearLog();
        Recorder rec;
        DebugCapture dbg;
        uint16_t wDropped = GD_LIST_FULL;
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/fill", rec.Dir(), &wDropped);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(Contents(l), WithDots(c.want));
        EXPECT_EQ(wDropped, GD_COMPLETE);
        DL_Done(l);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), c.positions);
        EXPECT_EQ(dbg.Count("FSP_GetDir: A block without an entry, the listing is cut there!\n"), 1u);
        std::vector<uint16_t> codes{NOTIFY_INIT};
        codes.insert(codes.end(), c.positions.size(), NOTIFY_UPDATE);
        codes.push_back(NOTIFY_DONE);
        EXPECT_EQ(rec.Codes(), codes);
        Settle();
        EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    }
}

TEST_F(GetDir, PathsThatDoNotFitARequestAreRefusedBeforeSending) {
    Recorder rec;
    const std::string fits = "/" + std::string(765, 'p');
    const std::string tooLong = "/" + std::string(766, 'p');
    {
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetDir(sock_, &to_, tooLong.c_str(), rec.Dir()), nullptr);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GetDir: Remote path is too long for a request!\n"});
        EXPECT_TRUE(rec.notes.empty());
        EXPECT_EQ(FSP_GetDir(sock_, &to_, "", rec.Dir()), nullptr);
        EXPECT_TRUE(rec.notes.empty());
        Settle();
        EXPECT_EQ(server_->RequestCount(), 0u);
    }
    // The longest path that fits is sent whole (and refused by the server).
    DebugCapture dbg;
    EXPECT_EQ(FSP_GetDir(sock_, &to_, fits.c_str(), rec.Dir()), nullptr);
    EXPECT_EQ(rec.Codes(), (std::vector<uint16_t>{NOTIFY_INIT, NOTIFY_ERROR}));
    const auto reqs = LogOf(fspserve::CC_GET_DIR);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].length, 780u);
    EXPECT_EQ(reqs[0].path, fits.substr(1));
}

// The one rule for listings, files and the walk of Get All Sub Dirs: a caller
// that names itself gets the refusal's line, one that does not writes its own.
TEST(PathDataLen, CountsThePathAsSentAndRefusesWhatCannotBeSent) {
    const std::string fits = "/" + std::string(765, 'p');  // 765 + NUL + 2-byte size = 768
    const std::string tooLong = fits + "p";
    struct Case {
        const char* path;
        uint16_t want;
        const char* line;  // with szFunc "Caller"
    };
    const Case cases[] = {
        {"/", 1, nullptr},
        {"/a/b", 4, nullptr},
        {fits.c_str(), 766, nullptr},
        {tooLong.c_str(), 0, "Caller: Remote path is too long for a request!\n"},
        {"", 0, "Caller: Invalid remote path!\n"},
        {nullptr, 0, "Caller: Invalid remote path!\n"},
    };
    for (const Case& c : cases) {
        const std::string name = c.path ? std::to_string(std::strlen(c.path)) + " bytes" : "null";
        DebugCapture dbg;
        EXPECT_EQ(FSP_PathDataLen(c.path, "Caller"), c.want) << name;
        EXPECT_EQ(dbg.Lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << name;
        dbg.Clear();
        EXPECT_EQ(FSP_PathDataLen(c.path, nullptr), c.want) << name;
        EXPECT_TRUE(dbg.Lines().empty()) << name;
    }
}

// A listing longer than a list can hold: the first entries are kept, with
// "." and ".." whether the server lists them or not, the rest is dropped with
// one debug line, and no block past the one that overflowed is asked for.
class GetDirFull : public ServerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GetDirFull, KeepsTheFirstEntriesAndStopsAsking) {
    const bool withDots = GetParam();
    std::vector<Entry> entries;
    for (int i = 0; i < 70000; ++i) entries.push_back({"e" + std::to_string(100000 + i), 1, 2, fspserve::RDTYPE_FILE});
    server_->SetVirtualDir("/huge", entries, withDots);
    Recorder rec;
    DebugCapture dbg;
    uint16_t wDropped = GD_COMPLETE;
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/huge", rec.Dir(), &wDropped);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(wDropped, GD_LIST_FULL);
    ASSERT_EQ(DL_GetNumEntries(l), DL_MAX_ENTRIES);
    // Two slots stay for the dots: 65,533 names in the server's order.
    const uint16_t others = DL_MAX_ENTRIES - 2;
    const uint16_t first = withDots ? 2 : 0;
    for (uint16_t i = 0; i < others; ++i)
        ASSERT_EQ(DL_GetEntry(l, static_cast<uint16_t>(first + i))->szName, entries[i].name) << i;
    EXPECT_NE(DL_IndexFromString(l, "."), DL_NO_INDEX);
    EXPECT_NE(DL_IndexFromString(l, ".."), DL_NO_INDEX);
    EXPECT_EQ(DL_IndexFromString(l, entries[others].name.c_str()), DL_NO_INDEX);
    DL_Done(l);

    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"DL_AddEntry: Unable to re-size array, bailing out!\n"});
    // Asked up to the block holding the first entry dropped, and no further.
    std::vector<Entry> listed = entries;
    if (withDots)
        listed.insert(listed.begin(), {{".", 512, 0, fspserve::RDTYPE_DIR}, {"..", 512, 0, fspserve::RDTYPE_DIR}});
    const auto layout = fspserve::LayOutListing(listed, 1024);
    std::size_t records = 0, blockOfFirstDrop = 0;
    const std::size_t firstDrop = others + (withDots ? 2 : 0);
    for (std::size_t b = 0; b < layout.size(); ++b) {
        for (std::size_t p = 0; p + 9 < layout[b].size();) {
            const uint8_t type = static_cast<uint8_t>(layout[b][p + 8]);
            if (type != fspserve::RDTYPE_FILE && type != fspserve::RDTYPE_DIR) break;
            if (records++ == firstDrop) blockOfFirstDrop = b;
            p += (9 + std::strlen(layout[b].data() + p + 9) + 1 + 3) & ~std::size_t{3};
        }
    }
    ASSERT_GT(blockOfFirstDrop, 0u);
    const auto positions = PositionsOf(fspserve::CC_GET_DIR);
    ASSERT_EQ(positions.size(), blockOfFirstDrop + 1);
    EXPECT_EQ(positions.back(), blockOfFirstDrop * 1024);
    EXPECT_LT(positions.size(), layout.size());
    EXPECT_EQ(LogOf(fspserve::CC_BYE).size(), 1u);
    EXPECT_EQ(rec.Codes().back(), NOTIFY_DONE);

    // The next listing starts with nothing dropped.
    server_->SetVirtualDir("/small", MakeEntries(3), withDots);
    l = FSP_GetDir(sock_, &to_, "/small", nullptr, &wDropped);
    EXPECT_EQ(wDropped, GD_COMPLETE);
    DL_Done(l);
}

INSTANTIATE_TEST_SUITE_P(Dots, GetDirFull, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Listed" : "Missing"; });

// The whole tree is bounded: once the live lists hold DL_MAX_TREE_ENTRIES,
// a listing keeps nothing more but "." and "..", and is asked no further.
TEST_F(GetDir, FullTreeKeepsOnlyTheDotsOfFurtherListings) {
    std::vector<DIR_LIST_PTR> held;
    while (DL_GetTreeEntries() < DL_MAX_TREE_ENTRIES - 10) {
        DIR_LIST_PTR h = DL_Create(nullptr);
        const uint32_t room = std::min<uint32_t>(60000, DL_MAX_TREE_ENTRIES - 10 - DL_GetTreeEntries());
        for (uint32_t i = 0; i < room; ++i) h = DL_AddEntry(h, "x", 0, 0, 0);
        held.push_back(h);
    }
    ASSERT_EQ(DL_GetTreeEntries(), DL_MAX_TREE_ENTRIES - 10);
    std::vector<Entry> entries;
    for (int i = 0; i < 3000; ++i) entries.push_back({"t" + std::to_string(1000 + i), 0, 0, fspserve::RDTYPE_DIR});
    server_->SetListingBlockSize(768);
    server_->SetVirtualDir("/t", entries, false);
    DebugCapture dbg;
    uint16_t wDropped = GD_COMPLETE;
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/t", nullptr, &wDropped);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(wDropped, GD_TREE_FULL);
    auto want = Expected(std::vector<Entry>(entries.begin(), entries.begin() + 10));
    EXPECT_EQ(Contents(l), want);
    EXPECT_EQ(DL_GetTreeEntries(), DL_MAX_TREE_ENTRIES + 2);
    EXPECT_EQ(dbg.Lines(), std::vector<std::string>{
                               "FSP_GetDir: The directory tree is full, the rest of the listing is dropped!\n"});
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), std::vector<uint32_t>{0});

    // Full before it starts: only the dots.
    DIR_LIST_PTR l2 = FSP_GetDir(sock_, &to_, "/t", nullptr);
    EXPECT_EQ(Contents(l2), kDots);
    DL_Done(l2);
    DL_Done(l);
    for (DIR_LIST_PTR h : held) DL_Done(h);
}

// Faults on the way change nothing in what arrives.
class GetDirFaults : public ServerTest {
protected:
    GetDirFaults() { grace_ = 40; }
};

TEST_F(GetDirFaults, LossDuplicatesReorderingAndBadDatagramsLeaveTheListingIntact) {
    using fspserve::Action;
    const Action faults[] = {
        Action::DropReply,     Action::DropRequest,   Action::Duplicate,     Action::Reorder,  Action::CorruptChecksum,
        Action::WrongSequence, Action::ShortDatagram, Action::LenBeyondData, Action::Oversize, Action::OtherPort};
    for (std::size_t block : {std::size_t{768}, std::size_t{1024}}) {
        server_->SetListingBlockSize(block);
        const auto entries = MakeEntries(300);
        server_->SetVirtualDir("/d", entries, false);
        server_->ClearRules();
        server_->ClearLog();
        for (Action a : faults) {
            fspserve::Match m;
            m.rate = 0.05;
            AddFault(fspserve::CC_GET_DIR, a, m);
        }
        SCOPED_TRACE(block);
        Recorder rec;
        DebugCapture dbg;
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/d", rec.Dir());
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(Contents(l), Expected(entries));
        DL_Done(l);
        EXPECT_EQ(rec.Codes().front(), NOTIFY_INIT);
        EXPECT_EQ(rec.Codes().back(), NOTIFY_DONE);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), WantedPositions(fspserve::LayOutListing(entries, block)));
    }
}

}  // namespace
}  // namespace retrieval_test
