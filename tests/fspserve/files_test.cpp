// File blocks, and the errors for paths that name no file.
#include "fspserve_fixture.h"

namespace fspserve_test {
namespace {

TEST_F(ServerTest, FileBlocksFollowPreferredSize) {
    auto& s = StartServer();
    Client c(s.Port());
    const std::string content = Pattern(2000);
    // A preference of 2000 is cut to 1024, while none at all and 0 both give 768. Near the end the
    // file decides: at 1536 there are 2000 - 1536 = 464 bytes left, and at 2000 or beyond the
    // reply is an empty block, not an error.
    struct Case {
        uint32_t pos;
        std::optional<uint16_t> pref;
        size_t want;
    } cases[] = {
        {0, 768, 768},    {0, 1024, 1024}, {0, 2000, 1024}, {0, 100, 100},  {0, std::nullopt, 768}, {0, 0, 768},
        {1536, 768, 464}, {1999, 768, 1},  {2000, 768, 0},  {2001, 768, 0}, {100000, 1024, 0},
    };
    for (const Case& k : cases) {
        auto r = c.File("sub/data.bin", k.pos, k.pref);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->cmd(), fspserve::CC_GET_FILE);
        EXPECT_EQ(r->len(), k.want) << "pos " << k.pos;
        // substr throws when the start lies past the end, so the position is cut to the file's
        // size; for 100000 an empty string is compared.
        EXPECT_EQ(r->data(), content.substr(std::min<size_t>(k.pos, content.size()), k.want)) << "pos " << k.pos;
    }
    auto e = c.File("empty");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cmd(), fspserve::CC_GET_FILE);
    EXPECT_EQ(e->len(), 0);
    auto in = c.File("link-in");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->data(), "hello\n") << "a symlink inside the folder is served";
}

TEST_F(ServerTest, FileBlockOverrideAlways1024) {
    fspserve::Options o;
    // Wins over the preferences of 768 and 100 below, though the end of the file still limits a
    // block: 2000 - 1024 = 976. Setting it to 0 later makes the preference count again.
    o.fileBlockOverride = 1024;
    auto& s = StartServer(o);
    Client c(s.Port());
    auto r = c.File("sub/data.bin", 0, 768);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->len(), 1024);
    auto r2 = c.File("sub/data.bin", 1024, 100);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->len(), 976);
    s.SetFileBlockOverride(0);
    auto r3 = c.File("sub/data.bin", 0, 100);
    ASSERT_TRUE(r3);
    EXPECT_EQ(r3->len(), 100);
}

// The largest block caps what a request prefers, for files and for listings
// laid out at the size asked.
TEST_F(ServerTest, LargestBlockCapsFilesAndListings) {
    fspserve::Options o;
    o.maxBlock = 1452;
    // 0 makes listings follow the size asked for, so one table of sizes serves both files and
    // listings.
    o.listingBlockSize = 0;
    auto& s = StartServer(o);
    std::vector<Entry> entries;
    // Enough for several blocks at each size: 10 records of 16 bytes, 290 of 20 and an END of 12
    // make 5972 bytes before any fill, more than four blocks of 1452.
    for (int i = 0; i < 300; ++i) entries.push_back({"name-" + std::to_string(i), 1, 2, fspserve::RDTYPE_FILE});
    s.SetVirtualDir("/many", entries, false);
    const std::string content = Pattern(20000);
    s.SetVirtualFile("/big", content);
    Client c(s.Port());
    struct Case {
        std::optional<uint16_t> pref;
        size_t want;
    } cases[] = {{768, 768}, {1024, 1024}, {1452, 1452}, {1453, 1452}, {8192, 1452}, {std::nullopt, 768}, {256, 256}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pref ? *k.pref : 0);
        auto r = c.File("big", 100, k.pref);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data(), content.substr(100, k.want));
        std::vector<std::string> blocks;
        // Moves on by the bytes received, fill included, and stops at the empty block past the
        // end. The preference stays the same throughout, because a position belongs to the layout
        // for one block size.
        for (uint32_t pos = 0;;) {
            auto b = c.Ask({fspserve::CC_GET_DIR, "many", pos, k.pref});
            ASSERT_TRUE(b);
            if (b->data().empty()) break;
            blocks.push_back(b->data());
            pos += b->len();
        }
        ASSERT_GT(blocks.size(), 1u);
        // k.want is also the block size, so a listing laid out at another size fails the check
        // that blocks before the last are full.
        const auto got = Decode(blocks, k.want);
        ASSERT_EQ(got.size(), entries.size());
        EXPECT_EQ(got.back().name, entries.back().name);
    }
}

// Every reply leaves the delay after its request, as over a slow link.
TEST_F(ServerTest, ReplyDelayHoldsEveryReply) {
    fspserve::Options o;
    // Twice the 150 ms windows below: the first window must stay empty, and the last one would too
    // if the old delay still applied.
    o.replyDelay = 300ms;
    auto& s = StartServer(o);
    Client c(s.Port());
    c.SendRaw(Build({fspserve::CC_GET_FILE, "small.txt"}));
    EXPECT_FALSE(c.Receive(150ms)) << "the reply came before its delay";
    auto r = c.Receive(3000ms);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data(), "hello\n");
    s.SetReplyDelay(0ms);
    Req q{fspserve::CC_BYE, ""};
    q.key[0] = r->raw[2];
    q.key[1] = r->raw[3];
    q.seq = 4;
    c.SendRaw(Build(q));
    EXPECT_TRUE(c.Receive(150ms)) << "without a delay the reply comes at once";
}

TEST_F(ServerTest, ErrorsForMissingWrongKindEscapesAndUnknownCommands) {
    auto& s = StartServer();
    Client c(s.Port());
    // sub/../../secret.txt returns to the top with its first .. and leaves with the second.
    // dirlink-out/x names nothing that exists, yet the answer is that the path leaves the folder,
    // not that the file is missing.
    struct Case {
        uint8_t cmd;
        std::string path;
        const char* text;
    } cases[] = {
        {fspserve::CC_GET_DIR, "nothere", "No such file or directory"},
        {fspserve::CC_GET_FILE, "sub/nothere", "No such file or directory"},
        {fspserve::CC_GET_DIR, "small.txt", "Not a directory"},
        {fspserve::CC_GET_DIR, "small.txt/x", "No such file or directory"},
        {fspserve::CC_GET_FILE, "sub", "Is a directory"},
        {fspserve::CC_GET_FILE, "", "Is a directory"},
        {fspserve::CC_GET_FILE, "../secret.txt", "Path leaves the served folder"},
        {fspserve::CC_GET_FILE, "sub/../../secret.txt", "Path leaves the served folder"},
        {fspserve::CC_GET_DIR, "..", "Path leaves the served folder"},
        {fspserve::CC_GET_DIR, "sub/../..", "Path leaves the served folder"},
        {fspserve::CC_GET_FILE, "link-out", "Path leaves the served folder"},
        {fspserve::CC_GET_DIR, "dirlink-out", "Path leaves the served folder"},
        {fspserve::CC_GET_FILE, "dirlink-out/x", "Path leaves the served folder"},
        {0x43, "small.txt", "Unknown command"},
        {fspserve::CC_ERR, "", "Unknown command"},
    };
    for (const Case& k : cases) {
        auto r = c.Ask({k.cmd, k.path});
        ASSERT_TRUE(r) << k.path;
        EXPECT_EQ(r->cmd(), fspserve::CC_ERR) << k.path;
        EXPECT_TRUE(r->sumOk());
        std::string data = r->data();
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data.back(), '\0') << "the text is NUL-terminated and len counts the NUL";
        // c_str() ends at the NUL, so the terminator checked above stays out of this comparison.
        EXPECT_EQ(data.c_str(), std::string(k.text)) << k.path;
    }
}

}  // namespace
}  // namespace fspserve_test
