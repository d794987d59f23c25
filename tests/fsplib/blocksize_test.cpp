// A site's preferred block size against servers that cap their blocks below
// it, serve exactly it, or could serve more: listings, files and the resume
// check are whole and byte-exact whatever block the server keeps to, and the
// end of a transfer is never taken for the server's cap.
#include "retrieval_fixture.h"

#include <algorithm>
#include <cctype>

#include "debug_capture.h"

namespace retrieval_test {
namespace {

struct SizeCase {
    const char* what;
    uint16_t asked;    // the site's BlockSize
    size_t cap;        // the largest block the server serves
    size_t fixed = 0;  // non-zero: the server sends blocks of this size whatever is asked
    // The block the server sends.
    size_t Served() const { return fixed ? fixed : std::min<size_t>(asked, cap); }
};

const SizeCase kCases[] = {
    {"768 asked, cap 512 below", 768, 512},     {"768 asked, cap 768 equal", 768, 768},
    {"768 asked, cap 1024 above", 768, 1024},   {"1452 asked, cap 1024 below", 1452, 1024},
    {"1452 asked, cap 1452 equal", 1452, 1452}, {"1452 asked, cap 8192 above", 1452, 8192},
    {"8192 asked, cap 1452 below", 8192, 1452}, {"8192 asked, cap 8192 equal", 8192, 8192},
    {"256 asked, cap 200 below", 256, 200},     {"256 asked, 1024 sent whatever is asked", 256, 8192, 1024},
};

class BlockSize : public ServerTest, public ::testing::WithParamInterface<SizeCase> {
protected:
    BlockSize() { listingBlock_ = 0; }  // listings laid out at the size asked, as files
    void SetUp() override {
        ServerTest::SetUp();
        const SizeCase& c = GetParam();
        server_->SetMaxBlock(c.cap);
        if (c.fixed) {
            server_->SetFileBlockOverride(c.fixed);
            server_->SetListingBlockSize(c.fixed);
        }
        ASSERT_EQ(FSP_SetBlockSize(c.asked), c.asked);
    }

    // Every request asked for the site's size.
    void ExpectAskedSize(uint8_t cmd) const {
        for (const auto& q : LogOf(cmd)) EXPECT_EQ(q.preferred, std::optional<uint16_t>(GetParam().asked));
    }
};

std::string Rec(const std::string& name) { return fspserve::EncodeRecord({name, 1, 2, fspserve::RDTYPE_FILE}); }

std::vector<std::string> Names(DIR_LIST_PTR l) {
    std::vector<std::string> v;
    for (uint16_t i = 0; i < DL_GetNumEntries(l); ++i) v.push_back(DL_GetEntry(l, i)->szName);
    return v;
}

// The requests a listing of these blocks (each holding whole records, the
// last one the END record) takes: one per block, and one more at its end
// (which comes back empty) when the last block is full: as long as the
// longest before it, or for a listing of one block, as long as asked. A
// short block is the end only because it holds the END record.
std::vector<uint32_t> ListingPositions(const std::vector<std::string>& blocks, size_t asked) {
    std::vector<uint32_t> p;
    uint32_t pos = 0;
    size_t longest = 0;
    for (const auto& b : blocks) {
        p.push_back(pos);
        pos += static_cast<uint32_t>(b.size());
        if (&b != &blocks.back()) longest = std::max(longest, b.size());
    }
    const size_t full = blocks.size() == 1 ? asked : std::min(asked, longest);
    if (blocks.back().size() >= full) p.push_back(pos);
    return p;
}

// Servers that fill every block but the last, and servers that pack whole
// records without fill, so that their blocks differ in length: every entry
// arrives, and neither costs a request more than its blocks (and the empty
// one after a full last block).
TEST_P(BlockSize, ListingsArriveWhole) {
    const SizeCase& c = GetParam();
    for (const bool packed : {false, true})
        for (std::size_t n : {0, 1, 5, 40, 122, 400}) {
            SCOPED_TRACE(std::to_string(n) + (packed ? " entries, packed" : " entries, filled"));
            server_->SetPackedListings(packed);
            // Names short enough for every record to fit the smallest block.
            std::vector<fspserve::Entry> entries;
            for (std::size_t i = 0; i < n; ++i)
                entries.push_back({"entry-" + std::to_string(i) + std::string(i % 37, 'x'), static_cast<uint32_t>(i),
                                   static_cast<uint32_t>(i * 7), i % 4 ? fspserve::RDTYPE_FILE : fspserve::RDTYPE_DIR});
            const std::string path = "/d" + std::to_string(n);
            server_->SetVirtualDir(path, entries, true);
            server_->ClearLog();
            DebugCapture dbg;
            DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, path.c_str(), nullptr);
            ASSERT_NE(l, nullptr);
            std::vector<fspserve::Entry> listed{{".", 512, 0, fspserve::RDTYPE_DIR},
                                                {"..", 512, 0, fspserve::RDTYPE_DIR}};
            listed.insert(listed.end(), entries.begin(), entries.end());
            ASSERT_EQ(DL_GetNumEntries(l), listed.size());
            for (uint16_t i = 0; i < DL_GetNumEntries(l); ++i) {
                const DIR_ENTRY* e = DL_GetEntry(l, i);
                EXPECT_EQ(e->szName, listed[i].name);
                EXPECT_EQ(e->dwSize, listed[i].size);
                EXPECT_EQ(e->dwTime, listed[i].time);
                EXPECT_EQ(e->wFlags, listed[i].type == fspserve::RDTYPE_DIR ? DE_DIRECTORY : 0);
            }
            DL_Done(l);
            EXPECT_TRUE(dbg.Lines().empty()) << dbg.Lines().front();
            const auto blocks = fspserve::LayOutListing(listed, c.Served(), packed);
            EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), ListingPositions(blocks, c.asked));
            ExpectAskedSize(fspserve::CC_GET_DIR);
            // A packed layout of a few blocks has blocks of differing lengths:
            // the case where a shorter block came before the end.
            if (packed && blocks.size() > 2) {
                const bool differ = std::any_of(blocks.begin(), blocks.end() - 1, [&](const std::string& b) {
                    return b.size() != blocks.front().size();
                });
                EXPECT_TRUE(differ);
            }
        }
}

// Blocks shorter than the one before them, without the END record, are not
// the end: the listing goes on at the next position until a block with the
// END record, or an empty reply, ends it.
TEST_P(BlockSize, ShortBlocksWithoutEndAskOn) {
    const std::string a = Rec("first-one"), b = Rec("b"), c = Rec("third");
    const std::string end = fspserve::EncodeRecord({"", 0, 0, fspserve::RDTYPE_END});
    struct Case {
        const char* what;
        std::vector<std::string> blocks;
    };
    const Case cases[] = {
        {"the last block holds END", {a + b + c, b, c + end}},
        {"no END at all", {a + b + c, b, c}},
        {"shorter and shorter", {a + b + c + a, a + b, b}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        server_->SetRawListing("/raw", k.blocks);
        server_->ClearLog();
        DebugCapture dbg;
        DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/raw", nullptr);
        ASSERT_NE(l, nullptr);
        std::vector<std::string> want;
        std::vector<uint32_t> positions;
        uint32_t pos = 0;
        for (const auto& blk : k.blocks) {
            FSP_DecodeDirBlock(reinterpret_cast<const uint8_t*>(blk.data()), static_cast<uint16_t>(blk.size()),
                               [&](const char* n, uint32_t, uint32_t, uint16_t) { want.push_back(n); });
            positions.push_back(pos);
            pos += static_cast<uint32_t>(blk.size());
        }
        if (k.blocks.back().find(end) == std::string::npos) positions.push_back(pos);  // the empty reply
        want.insert(want.end(), {".", ".."});
        EXPECT_EQ(Names(l), want);
        DL_Done(l);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), positions);
        EXPECT_TRUE(dbg.Lines().empty()) << dbg.Lines().front();
    }
}

// A short first block that holds no END record may be the server's cap: the
// next block tells, and an empty one ends the listing.
TEST_P(BlockSize, ShortFirstBlockWithoutEndAsksOnce) {
    const std::string rec = fspserve::EncodeRecord({"only", 1, 2, fspserve::RDTYPE_FILE});
    server_->SetRawListing("/raw", {rec});
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/raw", nullptr);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(Names(l), (std::vector<std::string>{"only", ".", ".."}));
    DL_Done(l);
    const auto size = static_cast<uint32_t>(rec.size());
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_DIR), (std::vector<uint32_t>{0, size}));
}

// What a consistent server answers: blocks of `served` bytes from position
// `from` until the end. The client asks once more only while the block it
// got could be the cap rather than the end: short of the listed size, or
// when a first block went past it, or when a block was full.
std::vector<uint32_t> FilePositions(uint32_t from, uint32_t n, uint32_t listed, size_t served, size_t asked) {
    std::vector<uint32_t> p;
    size_t longest = 0;
    for (uint32_t pos = from;;) {
        p.push_back(pos);
        const auto len = static_cast<uint32_t>(pos < n ? std::min<size_t>(served, n - pos) : 0);
        pos += len;
        const size_t full = longest ? std::min(asked, longest) : asked;
        const bool shortBlock = len < full && !(longest == 0 && pos > listed);
        longest = std::max<size_t>(longest, len);
        if (len == 0 || (pos >= listed && shortBlock)) break;
    }
    return p;
}

TEST_P(BlockSize, FilesArriveWholeAndEndWhereTheyEnd) {
    const SizeCase& c = GetParam();
    const auto s = static_cast<uint32_t>(c.Served());
    const struct {
        uint32_t n, listed;
    } files[] = {{0, 0},
                 {1, 1},
                 {s - 1, s - 1},
                 {s, s},
                 {s + 1, s + 1},
                 {3 * s, 3 * s},
                 {c.asked, c.asked},
                 {c.asked + 1u, c.asked + 1u},
                 {100000, 100000},
                 {3 * s + 5, 100},
                 {s, 1},  // grown since listed: fetched to its real end
                 {7 * s + 3, 7 * s + 3}};
    for (const auto& f : files) {
        SCOPED_TRACE(std::to_string(f.n) + " bytes, listed " + std::to_string(f.listed));
        const std::string path = "/f" + std::to_string(f.n) + "-" + std::to_string(f.listed);
        const std::string data = Pattern(f.n, f.n + 3);
        server_->SetVirtualFile(path, data);
        DIR_ENTRY* e = EntryFor(path, f.listed);
        const std::string local = Local(path.substr(1));
        server_->ClearLog();
        DebugCapture dbg;
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, nullptr), 1);
        EXPECT_TRUE(Slurp(local) == data);
        EXPECT_TRUE(dbg.Lines().empty()) << dbg.Lines().front();
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), FilePositions(0, f.n, f.listed, s, c.asked));
        ExpectAskedSize(fspserve::CC_GET_FILE);
    }
}

// A file that ends before its listed size is not the file, however short the
// server's blocks; what came stays.
TEST_P(BlockSize, FileShorterThanListedIsNotDownloaded) {
    const auto s = static_cast<uint32_t>(GetParam().Served());
    for (uint32_t n : {0u, s - 1, s, 2 * s + 1}) {
        SCOPED_TRACE(n);
        const std::string path = "/short" + std::to_string(n);
        const std::string data = Pattern(n, n + 11);
        server_->SetVirtualFile(path, data);
        DIR_ENTRY* e = EntryFor(path, n + 1000);
        const std::string local = Local(path.substr(1));
        DebugCapture dbg;
        EXPECT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, e, nullptr), 0);
        EXPECT_TRUE(Slurp(local) == data);
        EXPECT_TRUE(dbg.Has("FSP_GetFile: File ended at " + std::to_string(n) + " of its listed " +
                            std::to_string(n + 1000) + " bytes!\n"));
    }
}

// The resume check compares the first block and the block that ends the
// local file, both at the server's block; the download then continues the
// file to its end.
TEST_P(BlockSize, ResumeChecksBothEndsAndContinues) {
    const SizeCase& c = GetParam();
    const auto s = static_cast<uint32_t>(c.Served());
    const uint32_t n = 6 * s + 17;
    const std::string data = Pattern(n, 5);
    server_->SetVirtualFile("/r", data);
    DIR_ENTRY* e = EntryFor("/r", n);
    std::string staleEnd = data.substr(0, 3 * s + 2);
    staleEnd.back() ^= 1;
    const struct {
        const char* what;
        std::string local;
        int16_t fit;
        bool firstSame;  // then the end block is asked for when the first does not reach it
    } cases[] = {
        {"a few bytes", data.substr(0, 3), 1, true},
        {"one block", data.substr(0, s), 1, true},
        {"three blocks and a bit", data.substr(0, 3 * s + 2), 1, true},
        {"the whole file", data, 1, true},
        {"its end differs", staleEnd, 0, true},
        {"its first byte differs", std::string(1, static_cast<char>(data[0] ^ 1)) + data.substr(1, 2 * s), 0, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string local = Local("resume");
        Spill(local, k.local);
        server_->ClearLog();
        EXPECT_EQ(FSP_CheckFile(sock_, &to_, local.c_str(), e), k.fit);
        // A block of the size asked at each end, the first one and the one
        // ending the local file, each in as many of the server's blocks as it
        // takes.
        const auto have = static_cast<uint32_t>(k.local.size());
        const uint32_t head = std::min<uint32_t>(have, c.asked);
        std::vector<uint32_t> want;
        const auto ask = [&](uint32_t from, uint32_t upTo) {
            for (uint32_t p = from; p < upTo; p += s) want.push_back(p);
        };
        if (k.firstSame) {
            ask(0, head);
            if (have > head) ask(have - head, have);
        } else {
            want.push_back(0);
        }
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), want);
        ExpectAskedSize(fspserve::CC_GET_FILE);
        if (!k.fit) continue;
        server_->ClearLog();
        ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 0, e, nullptr), 1);
        EXPECT_TRUE(Slurp(local) == data);
        EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), FilePositions(have, n, n, s, c.asked));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BlockSize, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The size found per server, against a server that allows blocks up to `cap`
// behind a path that loses every reply longer than `dropAbove` bytes, as one
// dropping fragmented datagrams does.
struct PathCase {
    const char* what;
    size_t cap;
    size_t dropAbove;                 // 0: nothing lost
    std::vector<uint16_t> firstAsks;  // the transmissions of the file's first block
    uint16_t kept;                    // the size asked for from then on
    size_t served;                    // the file's blocks
};

const PathCase kPaths[] = {
    {"large packets, fragments dropped", 8192, 12 + 1452, {8192, 8192, 8192, 1452}, 1452, 1452},
    {"large packets, 1452 dropped too", 8192, 12 + 768, {8192, 8192, 8192, 1452, 1452, 1452, 768}, 768, 768},
    {"large packets, nothing dropped", 8192, 0, {8192}, 8192, 8192},
    {"standard server, fragments dropped", 1452, 12 + 1452, {8192}, 8192, 1452},
};

class FoundSize : public ServerTest, public ::testing::WithParamInterface<PathCase> {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        server_->SetMaxBlock(GetParam().cap);
        server_->SetDropAbove(GetParam().dropAbove);
        ASSERT_EQ(FSP_SetBlockSize(FSP_AUTO_BLOCK), FSP_AUTO_BLOCK);
        // Every wait follows one transmission: once the server has logged it,
        // a reply lost on the path is known, and the virtual clock moves on
        // without spending real time on it.
        wait_.onWait = [this] {
            ASSERT_TRUE(server_->WaitForRequests(++sent_, std::chrono::seconds(10)));
            const auto log = server_->Log();
            lost_ = log.back().fragmentDropped;
        };
        wait_.quiet = [this] { return lost_; };
    }

    // The preferred sizes the requests of a command asked for, one per datagram.
    std::vector<uint16_t> Asked(uint8_t cmd) const {
        std::vector<uint16_t> v;
        for (const auto& q : LogOf(cmd)) v.push_back(q.preferred.value_or(0));
        return v;
    }

    uint64_t sent_ = 0;
    bool lost_ = false;
};

// A listing (whose blocks fit a frame whatever is asked) leaves the size
// open; the file's first block finds it, and the file arrives whole and
// exact; later requests ask for the size kept from their first transmission.
TEST_P(FoundSize, FirstLargeRequestFallsBackAndTheSizeIsKept) {
    const PathCase& c = GetParam();
    const std::string data = Pattern(20000);
    server_->SetVirtualFile("/f", data);
    server_->SetVirtualDir("/", {{"f", 20000, 0, fspserve::RDTYPE_FILE}});
    DebugCapture dbg;
    DIR_LIST_PTR l = FSP_GetDir(sock_, &to_, "/", nullptr);
    ASSERT_NE(l, nullptr);
    DL_Done(l);
    EXPECT_EQ(Asked(fspserve::CC_GET_DIR), std::vector<uint16_t>{8192});
    EXPECT_EQ(FSP_GetBlockSize(&to_), 8192);

    server_->ClearLog();
    const uint64_t startMs = clock_->NowMs();
    const std::string local = Local("f");
    ASSERT_EQ(FSP_GetFile(sock_, &to_, local.c_str(), 1, EntryFor("/f", 20000), nullptr), 1);
    EXPECT_TRUE(Slurp(local) == data);
    const std::vector<uint16_t> asked = Asked(fspserve::CC_GET_FILE);
    ASSERT_GE(asked.size(), c.firstAsks.size());
    EXPECT_EQ(std::vector<uint16_t>(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(c.firstAsks.size())),
              c.firstAsks);
    for (std::size_t i = c.firstAsks.size(); i < asked.size(); ++i) EXPECT_EQ(asked[i], c.kept) << i;
    std::vector<uint32_t> positions;
    for (uint32_t p = 0; p <= 20000; p += static_cast<uint32_t>(c.served)) positions.push_back(p);
    if (20000 % c.served == 0) positions.push_back(20000);
    EXPECT_EQ(PositionsOf(fspserve::CC_GET_FILE), positions);
    // The pause is the first block's silent waits, on the virtual clock:
    // 2.25 s before 1452 is asked, 4.25 s before 768 is.
    const uint64_t pauseMs = c.firstAsks.size() == 4 ? 2250 : c.firstAsks.size() == 7 ? 4250 : 0;
    EXPECT_EQ(clock_->NowMs() - startMs, pauseMs);
    EXPECT_EQ(FSP_GetBlockSize(&to_), c.kept);
    const std::size_t nFallbacks = c.firstAsks.size() == 4 ? 1 : c.firstAsks.size() == 7 ? 2 : 0;
    EXPECT_EQ(dbg.Count("FSP_Interact: No reply at 8192-byte blocks, asking for 1452.\n"), nFallbacks > 0 ? 1u : 0u);
    EXPECT_EQ(dbg.Count("FSP_Interact: No reply at 1452-byte blocks, asking for 768.\n"), nFallbacks > 1 ? 1u : 0u);
    EXPECT_EQ(dbg.Count("FSP_Interact: Blocks of " + std::to_string(c.kept) + " bytes are kept for this server.\n"),
              nFallbacks > 0 ? 1u : 0u);

    // The next listing asks for the size kept at once.
    server_->ClearLog();
    l = FSP_GetDir(sock_, &to_, "/", nullptr);
    ASSERT_NE(l, nullptr);
    DL_Done(l);
    for (uint16_t a : Asked(fspserve::CC_GET_DIR)) EXPECT_EQ(a, c.kept);
}

INSTANTIATE_TEST_SUITE_P(Paths, FoundSize, ::testing::ValuesIn(kPaths), [](const auto& info) {
    std::string name = info.param.what;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
}  // namespace retrieval_test
