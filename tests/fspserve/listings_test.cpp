// Listings of the served folder and of scripted directories, links and paths.
#include "fspserve_fixture.h"

#include <set>

namespace fspserve_test {
namespace {

// The parameter is the listing block size in bytes. It goes into the server's options and also
// into Listing and Decode, so that both sides split the listing at the same boundaries.
class ListingTest : public ServerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ListingTest, RealFolderLayout) {
    const size_t bs = GetParam();
    fs::path dir = root_ / "many";
    fs::create_directories(dir);
    std::map<std::string, std::pair<uint32_t, uint32_t>> want;  // name -> size, time
    for (int i = 0; i < 150; ++i) {
        // Names vary in length so that records end at varying offsets in the blocks. For i = 40
        // the name is "f40xxx" (40 % 37 = 3) and the size is 120. Digits followed by x's can't
        // collide, so no name repeats.
        std::string name = "f" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x');
        uint32_t size = static_cast<uint32_t>(i * 3);
        uint32_t time = 1000000000u + static_cast<uint32_t>(i) * 86400u;
        Write(dir / name, std::string(size, 'a'));
        // The times are set after the write, because writing would stamp the file with the current
        // time. Files lie one day apart, so a time reported for the wrong entry shows up.
        timespec ts[2] = {{time, 0}, {time, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), ts, 0), 0);
        want[name] = {size, time};
    }
    fs::create_directories(dir / "zdir");
    fspserve::Options o;
    o.listingBlockSize = bs;
    auto& s = StartServer(o);
    Client c(s.Port());
    auto blocks = c.Listing("many", bs);
    ASSERT_GT(blocks.size(), 3u);
    auto entries = Decode(blocks, bs);
    // The three extra entries are ".", ".." and "zdir", which are not in the map: 150 + 3 = 153.
    ASSERT_EQ(entries.size(), want.size() + 3);
    EXPECT_EQ(entries[0].name, ".");
    EXPECT_EQ(entries[1].name, "..");
    EXPECT_EQ(entries[0].type, fspserve::RDTYPE_DIR);
    EXPECT_EQ(entries[1].type, fspserve::RDTYPE_DIR);
    std::vector<std::string> names = Names(entries);
    // The two dot entries are skipped since their place at the front was checked above. The rest
    // must be in byte order, not numeric order: "f10..." comes before "f1x" because '0' sorts
    // below 'x'.
    EXPECT_TRUE(std::is_sorted(names.begin() + 2, names.end()));
    for (size_t i = 2; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.name == "zdir") {
            EXPECT_EQ(e.type, fspserve::RDTYPE_DIR);
            continue;
        }
        // This must come before the lookups below: operator[] on the map would insert a zero entry
        // for an unknown name and hide the surprise. ASSERT leaves the test at that point.
        ASSERT_TRUE(want.count(e.name)) << e.name;
        EXPECT_EQ(e.type, fspserve::RDTYPE_FILE);
        EXPECT_EQ(e.size, want[e.name].first) << e.name;
        EXPECT_EQ(e.time, want[e.name].second) << e.name;
    }
    // At and past the end: an empty reply.
    uint32_t total = 0;
    // Listing positions are byte offsets, so the sum of the block lengths is the first position
    // past the end.
    for (auto& b : blocks) total += static_cast<uint32_t>(b.size());
    for (uint32_t p : {total, total + 1, total + 5000}) {
        auto r = c.Dir("many", p);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->cmd(), fspserve::CC_GET_DIR);
        EXPECT_EQ(r->len(), 0) << p;
    }
    // A client asking for 768 still gets the server's block size.
    auto first = c.Dir("many", 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->len(), bs);
}

// The listing test runs once for each of these sizes.
INSTANTIATE_TEST_SUITE_P(BlockSizes, ListingTest, ::testing::Values(size_t{768}, size_t{1024}));

TEST_F(ServerTest, RootListingHasDotsAndEntries) {
    auto& s = StartServer();
    Client c(s.Port());
    auto blocks = c.Listing("", 1024);
    ASSERT_EQ(blocks.size(), 1u);
    auto names = Names(Decode(blocks, 1024));
    // Symlinks show as what they point to; the out-of-folder ones can be listed but not fetched.
    std::vector<std::string> want = {".", "..", "dirlink-out", "empty", "link-in", "link-out", "small.txt", "sub"};
    // The vectors are compared element by element, so this checks the order as well as the names.
    EXPECT_EQ(names, want);
    auto viaSlash = c.Dir("/");
    ASSERT_TRUE(viaSlash);
    EXPECT_EQ(viaSlash->data(), blocks[0]) << "a leading slash names the root too";
}

TEST_F(ServerTest, ListingEndingExactlyAtBlockNeedsEmptyReply) {
    std::vector<Entry> ends768;
    for (int i = 0; i < 61; ++i) ends768.push_back({"y", 0, 0, 1});  // 2 dots (12 each) + 61*12 + 12 = 768
    fspserve::Options o;
    o.listingBlockSize = 768;
    auto& s = StartServer(o);
    s.SetVirtualDir("/exact", ends768);
    Client c(s.Port());
    auto r0 = c.Dir("exact", 0);
    ASSERT_TRUE(r0);
    EXPECT_EQ(r0->len(), 768);
    // Position 768 is the first byte past the listing. A server that added another block of fill
    // after the exactly full one would give a non-zero length here.
    auto r1 = c.Dir("exact", 768);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->cmd(), fspserve::CC_GET_DIR);
    EXPECT_EQ(r1->len(), 0);
}

// Packed: each block holds the whole records that fit and no fill, so the
// blocks differ in length; the records in order and the END record last are
// all there is.
TEST_F(ServerTest, PackedListingHoldsWholeRecordsWithoutFill) {
    std::vector<Entry> many;
    for (int i = 0; i < 120; ++i) many.push_back({"n" + std::to_string(i) + std::string(i % 23, 'p'), 1, 2, 1});
    fspserve::Options o;
    o.packedListings = true;
    auto& s = StartServer(o);
    s.SetVirtualDir("/packed", many);
    Client c(s.Port());
    std::vector<std::string> blocks;
    // The position moves on by the bytes received, not by a fixed block size: if the first two
    // blocks were 1020 and 1008 bytes long, the third would start at 2028. An empty reply ends the
    // loop.
    for (uint32_t pos = 0;;) {
        auto r = c.Dir("packed", pos);
        ASSERT_TRUE(r);
        if (r->data().empty()) break;
        blocks.push_back(r->data());
        pos += static_cast<uint32_t>(r->data().size());
    }
    // The expected stream is the two dot directories, the scripted entries in the order they were
    // given, and END. That order is not sorted: "n10..." follows "n9..." here, though by bytes it
    // would come before "n1p".
    std::vector<Entry> all{{".", 512, 0, fspserve::RDTYPE_DIR}, {"..", 512, 0, fspserve::RDTYPE_DIR}};
    all.insert(all.end(), many.begin(), many.end());
    all.push_back({"", 0, 0, fspserve::RDTYPE_END});
    // Each block is the records that fit it, whole: the next one would not have.
    std::set<size_t> lengths;
    size_t next = 0;
    for (const std::string& b : blocks) {
        std::string want;
        // The bound on next is tested first so that all[next] is never read past the end. A record
        // joins while the block stays within 1024: at 1012 bytes, a 16-byte record would make
        // 1028, so it opens the following block. next carries over from block to block.
        while (next < all.size() && want.size() + fspserve::EncodeRecord(all[next]).size() <= 1024)
            want += fspserve::EncodeRecord(all[next++]);
        EXPECT_EQ(b, want);
        lengths.insert(b.size());
    }
    EXPECT_EQ(next, all.size()) << "every record, and END last";
    EXPECT_GT(blocks.size(), 2u);
    // Two distinct lengths could just be equal blocks and a shorter last one. A third shows that
    // the lengths really follow the records.
    EXPECT_GT(lengths.size(), 2u) << "blocks of differing lengths";
    // The last request logged is the one past the end that stopped the loop above.
    EXPECT_EQ(s.Log().back().replyLen, 0);
}

// A file that has grown past its listing: the next listings of its
// directory give the size set, the ones after them its own.
TEST_F(ServerTest, ListedSizeHoldsForTheListingsAsked) {
    auto& s = StartServer();
    Client c(s.Port());
    s.SetVirtualDir("/d", {{"log", 5000, 0, fspserve::RDTYPE_FILE}, {"other", 9, 0, fspserve::RDTYPE_FILE}});
    // Each call fetches the directory afresh and so uses up one of the counted listings. The two
    // leading 512s in the results are the sizes of the dot entries.
    auto sizes = [&] {
        std::vector<uint32_t> v;
        for (const Entry& e : Decode(c.Listing("d", 1024), 1024)) v.push_back(e.size);
        return v;
    };
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{512, 512, 5000, 9}));  // listed before: not counted
    // The size 7 holds for two listings counted from this call, after which the scripted 5000
    // comes back.
    s.SetListedSize("/d/log", 7, 2);
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{512, 512, 7, 9}));
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{512, 512, 7, 9}));
    EXPECT_EQ(sizes(), (std::vector<uint32_t>{512, 512, 5000, 9}));
}

TEST_F(ServerTest, MisalignedListingPositionGetsRestOfBlock) {
    std::vector<Entry> many;
    // A hundred records of 16 or 20 bytes run past 1024 bytes, so the block at 1024 has entries in
    // it.
    for (int i = 0; i < 100; ++i) many.push_back({"entry" + std::to_string(i), 1, 2, 1});
    auto& s = StartServer();
    s.SetVirtualDir("/v", many);
    Client c(s.Port());
    auto whole = c.Dir("v", 1024);
    auto part = c.Dir("v", 1030);
    ASSERT_TRUE(whole && part);
    // 1030 lies 6 bytes into the block at 1024, so the reply is that block without its first 6
    // bytes. The position in the reply is the one asked for, not the start of the block.
    EXPECT_EQ(part->data(), whole->data().substr(6));
    EXPECT_EQ(part->pos(), 1030u);
}

// ---- Scripted content ----------------------------------------------------------

TEST_F(ServerTest, RawListingServedByteForByte) {
    auto& s = StartServer();
    // The explicit length 13 is needed because the literal holds NULs and would otherwise end at
    // its first byte: 4 + 4 + 1 + 4 = 13, and 755 more make 768.
    std::string b0 = std::string("\0\0\0\1\0\0\0\2\x07junk", 13) + std::string(755, '\x2A');  // 768
    // The literal is split because a hex escape takes as many hex digits as follow: "\x01a" would
    // be read as one character. The length is 9 + 5 = 14, so the listing ends at 768 + 14 = 782,
    // the position of the third request below.
    std::string b1 = std::string(
        "\0\0\0\0\0\0\0\0\x01"
        "a/b\x01\x1f",
        14);  // no NUL
    s.SetRawListing("/hostile", {b0, b1});
    Client c(s.Port());
    auto r0 = c.Dir("hostile", 0);
    auto r1 = c.Dir("hostile", 768);
    auto r2 = c.Dir("hostile", 782);
    ASSERT_TRUE(r0 && r1 && r2);
    EXPECT_EQ(r0->data(), b0);
    EXPECT_EQ(r1->data(), b1);
    EXPECT_EQ(r2->len(), 0);
    EXPECT_EQ(r2->cmd(), fspserve::CC_GET_DIR);
    // Scripted content wins over the folder, at the root too.
    s.SetRawListing("/", {"xyz"});
    auto root = c.Dir("");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->data(), "xyz");
}

TEST_F(ServerTest, VirtualEntriesWithHostileNames) {
    auto& s = StartServer();
    std::vector<Entry> entries = {
        {"/etc/passwd", 10, 20, fspserve::RDTYPE_FILE},
        {"../../x", 1, 2, fspserve::RDTYPE_FILE},
        {std::string("ctl\x01\x1b[2J\x7f", 9), 3, 4, fspserve::RDTYPE_FILE},
        {std::string(107, 'L'), 5, 6, fspserve::RDTYPE_DIR},
        {std::string(300, 'M'), 7, 8, fspserve::RDTYPE_FILE},
        {"odd", 9, 9, 0x07},
    };
    // With false the listing gets no dot entries, so the decoded entries match the scripted ones
    // index by index below.
    s.SetVirtualDir("/evil", entries, false);
    s.SetVirtualFile("/evil/../../x", "never");  // ".." is refused before any lookup
    s.SetVirtualFile("/virt.bin", Pattern(1500));
    Client c(s.Port());
    auto got = Decode(c.Listing("evil", 1024), 1024);
    ASSERT_EQ(got.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(got[i].name, entries[i].name);
        EXPECT_EQ(got[i].size, entries[i].size);
        EXPECT_EQ(got[i].time, entries[i].time);
        EXPECT_EQ(got[i].type, entries[i].type);
    }
    // Of 1500 bytes, 732 remain from position 768. That is less than the 1024 asked for, so the
    // reply runs to the end of the file.
    auto f = c.File("virt.bin", 768, 1024);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data(), Pattern(1500).substr(768));
    auto refused = c.File("evil/../../x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->cmd(), fspserve::CC_ERR);
}

TEST_F(ServerTest, LinkLoopResolvesAtAnyDepth) {
    auto& s = StartServer();
    s.SetVirtualDir("/a", {{"file", 4, 5, fspserve::RDTYPE_FILE}});
    // The link needs no entry of its own in the scripted directory: it shows up in the listing of
    // /a, with the type of the directory it points to.
    s.SetLink("/a/loop", "/a");
    s.SetVirtualFile("/a/file", "data");
    s.SetLink("/sub/back", "/sub");  // a loop inside the real folder
    Client c(s.Port());
    auto a = Decode(c.Listing("a", 1024), 1024);
    EXPECT_EQ(Names(a), (std::vector<std::string>{".", "..", "file", "loop"}));
    EXPECT_EQ(a.back().type, fspserve::RDTYPE_DIR);
    std::string deep = "a";
    // The path grows to 41 components, and each "/loop" leads back to /a, so the listing and the
    // file must match those one level down.
    for (int i = 0; i < 40; ++i) deep += "/loop";
    EXPECT_EQ(Names(Decode(c.Listing(deep, 1024), 1024)), Names(a));
    auto f = c.File(deep + "/file");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->data(), "data");
    auto sub = Names(Decode(c.Listing("sub/back/back", 1024), 1024));
    EXPECT_EQ(sub, (std::vector<std::string>{".", "..", "back", "data.bin", "deeper"}));
    auto bin = c.File("sub/back/back/data.bin");
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->len(), 768);
}

TEST(ScriptOnly, ServesWithoutFolder) {
    fspserve::Server s({});
    ASSERT_TRUE(s.Start());
    s.SetVirtualDir("/", {{"x", 1, 1, fspserve::RDTYPE_FILE}});
    Client c(s.Port());
    EXPECT_EQ(Names(Decode(c.Listing("", 1024), 1024)), (std::vector<std::string>{".", "..", "x"}));
    // An entry in a scripted directory is a listing record and nothing more. Without content set
    // for "x", fetching it gives an error reply.
    auto r = c.File("x");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd(), fspserve::CC_ERR);
}

TEST_F(ServerTest, HostileCorner) {
    auto& s = StartServer();
    fspserve::ScriptHostile(s);
    Client c(s.Port());
    auto names = Names(Decode(c.Listing("hostile", 1024), 1024));
    for (const char* want : {"/etc/evil.sh", "../../escape.txt", "broken", "malformed", "sub/dir"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    EXPECT_NE(std::find(names.begin(), names.end(), std::string(200, 'N')), names.end());
    // The double slash comes from joining the directory, a slash and a listed name that itself
    // starts with a slash.
    auto evil = c.File("hostile//etc/evil.sh");
    ASSERT_TRUE(evil);
    EXPECT_EQ(evil->data(), fspserve::HostileFileContent("/etc/evil.sh").substr(0, 768));
    auto esc = c.File("hostile/../../escape.txt");
    ASSERT_TRUE(esc);
    EXPECT_EQ(esc->cmd(), fspserve::CC_ERR);
    auto inner = c.File("hostile/sub/dir/inner.txt");
    ASSERT_TRUE(inner);
    // The directory of texts that would drive a terminal: listed, its files
    // served, and "refused" refused with such a text (and its NUL).
    EXPECT_NE(std::find(names.begin(), names.end(), fspserve::kHostileEscapes), names.end());
    // Appending the text as a C string stops at its NUL, so the path has none. The refusal checked
    // below is built with sizeof instead, which counts the NUL.
    const std::string escDir = std::string("hostile/") + fspserve::kHostileEscapes;
    auto escNames = Names(Decode(c.Listing(escDir, 1024), 1024));
    for (const char* want : fspserve::kHostileShownNames) {
        EXPECT_NE(std::find(escNames.begin(), escNames.end(), want), escNames.end()) << want;
        auto f = c.File(escDir + "/" + want);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->data(), fspserve::HostileFileContent(want).substr(0, 768));
    }
    EXPECT_NE(std::find(escNames.begin(), escNames.end(), fspserve::kHostileUnnamable), escNames.end());
    auto refused = c.File(escDir + "/refused");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->cmd(), fspserve::CC_ERR);
    EXPECT_EQ(refused->data(), std::string(fspserve::kHostileEscapes, sizeof fspserve::kHostileEscapes));
    EXPECT_EQ(inner->data(), "inner");

    auto b0 = c.Dir("hostile/broken", 0);
    auto b1 = c.Dir("hostile/broken", 768);
    ASSERT_TRUE(b0 && b1);
    EXPECT_EQ(b0->len(), 768);
    // The last record starts at 740 and its name 9 bytes later, after time, size and type. The
    // search therefore covers the 19 bytes from 749 to the end of the block.
    EXPECT_EQ(b0->data().find('\0', 740 + 9), std::string::npos) << "the last record's name has no NUL";
    EXPECT_EQ(b1->len(), 42);
    // The name starts at 29 and its 13 bytes reach exactly to the block's length of 42.
    EXPECT_EQ(b1->data().substr(29), "no-nul-at-end") << "the block ends inside a name";

    // One request brings two replies, so it is sent raw and both are received in turn. The first
    // is shorter than the 12-byte FSP header; the second is a proper reply with the file's bytes
    // from 768 on.
    Req r{fspserve::CC_GET_FILE, "hostile/malformed/short", 768};
    c.SendRaw(Build(r));
    auto first = c.Receive();
    auto second = c.Receive();
    ASSERT_TRUE(first && second);
    EXPECT_LT(first->raw.size(), 12u);
    EXPECT_TRUE(second->sumOk());
    EXPECT_EQ(second->data(), fspserve::HostileFileContent("short").substr(768, 768));

    EXPECT_EQ(Names(Decode(c.Listing("hostile/loop/loop/loop", 1024), 1024)),
              (std::vector<std::string>{".", "..", "loop"}));
}

}  // namespace
}  // namespace fspserve_test
