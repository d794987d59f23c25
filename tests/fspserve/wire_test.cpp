// The datagram format: checksum, echoed fields, malformed requests, and the
// layout of listing records in blocks.
#include "fspserve_fixture.h"

namespace fspserve_test {
namespace {

// The third argument is the value the sum starts from. Folding adds the sum shifted right by 8 and
// keeps the low byte: 0x01FF + 0x01 = 0x0200 gives 0x00, and 0xFFFF + 0xFF = 0x100FE gives 0xFE.
TEST(Checksum, FoldsAndSkipsSumByte) {
    const uint8_t zeros[12] = {};
    EXPECT_EQ(fspserve::Checksum(zeros, 12, 12), 12);
    EXPECT_EQ(fspserve::Checksum(zeros, 12, 0), 0);
    uint8_t withSum[12] = {0, 0xEE};
    EXPECT_EQ(fspserve::Checksum(withSum, 12, 0), 0) << "the sum byte counts as 0";
    // 0x01FF folds to 0x00; 0xFFFF to 0xFE; a sum past 16 bits folds the same.
    std::vector<uint8_t> two = {0xFF, 0, 0xFF, 0x01};
    EXPECT_EQ(fspserve::Checksum(two.data(), two.size(), 0), 0x00);
    EXPECT_EQ(fspserve::Checksum(nullptr, 0, 0xFFFF), 0xFE);
    // 1035 counted bytes of 0xFF plus the start of 1036 make 264961, well past 16 bits. The
    // fixture's own Sum serves as the second opinion.
    std::vector<uint8_t> big(1036, 0xFF);
    EXPECT_EQ(fspserve::Checksum(big.data(), big.size(), 1036), Sum(big, 1036));
}

TEST_F(ServerTest, EchoesSeqAndPosAndSumsReplyFromZero) {
    auto& s = StartServer();
    Client c(s.Port());
    for (uint16_t seq : {uint16_t{0x0000}, uint16_t{0x1235}, uint16_t{0xFFFF}}) {
        Req r{fspserve::CC_GET_FILE, "sub/data.bin", 768};
        r.seq = seq;
        // Every round sends this same key and not the one from the last reply, so the test needs a
        // server that takes any key.
        r.key[0] = 0xAB;
        r.key[1] = 0xCD;
        c.SendRaw(Build(r));
        auto rep = c.Receive();
        ASSERT_TRUE(rep);
        EXPECT_EQ(rep->cmd(), fspserve::CC_GET_FILE);
        EXPECT_TRUE(rep->sumOk());
        EXPECT_EQ(rep->seq(), seq);
        EXPECT_EQ(rep->pos(), 768u);
        EXPECT_EQ(rep->len(), 768u);
        EXPECT_EQ(rep->raw.size(), 12u + 768u);
        EXPECT_EQ(rep->fromPort, s.Port());
    }
    auto log = s.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].seq, 0x1235);
    // The log puts the first key byte in the low half, so 0xAB, 0xCD reads 0xCDAB.
    EXPECT_EQ(log[1].key, 0xCDAB);
    EXPECT_EQ(log[1].path, "sub/data.bin");
    EXPECT_EQ(log[1].pos, 768u);
    EXPECT_EQ(log[1].preferred, 768);
    EXPECT_EQ(log[1].clientPort, c.port());
    EXPECT_EQ(log[1].outcome, Outcome::Answered);
    EXPECT_EQ(log[1].replyLen, 768);
}

// Each datagram is the good request with one thing spoiled, or an empty one. The server must log
// the reason, send nothing and go on serving, which the good request at the end confirms.
TEST_F(ServerTest, DropsMalformedRequests) {
    auto& s = StartServer();
    Client c(s.Port());
    std::vector<uint8_t> good = Build({fspserve::CC_GET_DIR, ""});
    std::vector<uint8_t> badSum = good;
    badSum[1] ^= 0x01;
    std::vector<uint8_t> replySum = good;  // summed from 0 as a reply would be: wrong for a request
    // A request's sum starts from its length and a reply's from 0, so a datagram summed the wrong
    // way round has to fail the check.
    replySum[1] = Sum(replySum, 0);
    // One byte less than the 12-byte header.
    std::vector<uint8_t> shortOne(good.begin(), good.begin() + 11);
    std::vector<uint8_t> lenBeyond = good;
    lenBeyond[7] = 40;
    // The sum is made right again after the length is changed. Otherwise the server could refuse
    // the datagram for its checksum, and the length check would go untested.
    lenBeyond[1] = Sum(lenBeyond, static_cast<uint32_t>(lenBeyond.size()));
    struct Case {
        const char* name;
        std::vector<uint8_t> d;
        Outcome outcome;
    } cases[] = {{"bad sum", badSum, Outcome::BadChecksum},
                 {"reply-style sum", replySum, Outcome::BadChecksum},
                 {"short", shortOne, Outcome::BadDatagram},
                 {"len beyond", lenBeyond, Outcome::BadDatagram},
                 {"empty", {}, Outcome::BadDatagram}};
    uint64_t n = 0;
    for (const Case& k : cases) {
        c.SendRaw(k.d);
        // Dropped datagrams are counted too, even the empty one, so n goes up by one for each
        // case.
        ASSERT_TRUE(s.WaitForRequests(++n, 2s)) << k.name;
        EXPECT_TRUE(c.Quiet()) << k.name;
        EXPECT_EQ(s.Log().back().outcome, k.outcome) << k.name;
    }
    c.SendRaw(good);
    EXPECT_TRUE(c.Receive()) << "a good request still gets its reply";
}

TEST_F(ServerTest, RequestWithoutExtraBlockOrWithLongerExtra) {
    auto& s = StartServer();
    Client c(s.Port());
    auto r = c.File("sub/data.bin", 0, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->len(), 768) << "no preferred size means 768";
    Req q{fspserve::CC_GET_FILE, "sub/data.bin"};
    q.preferred = 512;
    std::vector<uint8_t> d = Build(q);
    d.push_back(0x77);  // stray byte after the two-byte extra block
    // The sum covers the stray byte and also starts from the datagram's length, so it has to be
    // worked out afresh after the push.
    d[1] = Sum(d, static_cast<uint32_t>(d.size()));
    c.SendRaw(d);
    auto r2 = c.Receive();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->len(), 512);
}

TEST(LayOut, RecordSizesFillAndEnd) {
    // Names of 0..7 characters: records of 12,12,12,16,16,16,16,20 bytes.
    const size_t sizes[] = {12, 12, 12, 16, 16, 16, 16, 20};
    // A record is 9 bytes, the name and a closing zero, rounded up to a multiple of 4. Two
    // characters make exactly 12, three make 13 and so 16, and seven make 17 and so 20.
    for (size_t n = 0; n < 8; ++n) EXPECT_EQ(fspserve::EncodeRecord({std::string(n, 'a'), 1, 2, 1}).size(), sizes[n]);
    auto rec = fspserve::EncodeRecord({"ab", 0x01020304, 0xA0B0C0D0, fspserve::RDTYPE_DIR});
    // The third field is written first, then the second, both high byte first. The length 12 is
    // given because the text contains a zero byte, and the literal is split so that "ab" is not
    // read as more hex digits of \x02.
    EXPECT_EQ(rec, std::string("\xA0\xB0\xC0\xD0\x01\x02\x03\x04\x02"
                               "ab\0",
                               12));

    auto rec16 = [](char c) { return Entry{std::string(6, c), 0, 0, fspserve::RDTYPE_FILE}; };  // 16 bytes each
    struct Case {
        const char* name;
        size_t blockSize;
        std::vector<Entry> entries;
        std::vector<size_t> blockLens;
    };
    std::vector<Entry> fits;  // 63 * 16 = 1008, END 12 -> 1020: one block
    for (int i = 0; i < 63; ++i) fits.push_back(rec16('a'));
    // 1020 + 12 = 1032 is over 1024, so the first block is filled up to 1024 and END stands alone
    // in the second.
    std::vector<Entry> endSpills = fits;  // one 12-byte record more: 1020, END does not fit
    endSpills.push_back({"bb", 0, 0, fspserve::RDTYPE_FILE});
    std::vector<Entry> ends768;  // 63 * 12 = 756, END 12 -> exactly 768
    for (int i = 0; i < 63; ++i) ends768.push_back({"y", 0, 0, fspserve::RDTYPE_FILE});
    // Block 2 gets the two records left and END: 2 * 20 + 12 = 52. The last block is not filled
    // up.
    std::vector<Entry> spill20;  // 20-byte records: 38 fill 760 of 768, the 39th starts block 2
    for (int i = 0; i < 40; ++i) spill20.push_back({"seven77", 0, 0, fspserve::RDTYPE_FILE});
    std::vector<Entry> huge = {{std::string(2000, 'H'), 0, 0, fspserve::RDTYPE_FILE}};
    std::vector<Case> cases = {
        {"empty listing", 1024, {}, {12}},
        {"one block", 1024, fits, {1020}},
        {"END does not fit", 1024, endSpills, {1024, 12}},
        {"END fills the block exactly", 768, ends768, {768}},
        {"record does not fit", 768, spill20, {768, 52}},
    };
    for (const Case& k : cases) {
        auto blocks = fspserve::LayOutListing(k.entries, k.blockSize);
        std::vector<size_t> lens;
        for (auto& b : blocks) lens.push_back(b.size());
        EXPECT_EQ(lens, k.blockLens) << k.name;
        // Decoding must give back as many entries as went in, so neither fill nor END may be taken
        // for a file.
        auto decoded = Decode(blocks, k.blockSize);
        EXPECT_EQ(decoded.size(), k.entries.size()) << k.name;
    }
    // A record longer than a block cannot help crossing: it starts a block and runs on.
    auto hb = fspserve::LayOutListing(huge, 1024);
    ASSERT_EQ(hb.size(), 2u);
    EXPECT_EQ(hb[0].size(), 1024u);
    // The record takes 2000 + 10 bytes, rounded up to 2012. After the 1024 in the first block, 988
    // are left, and END makes 1000.
    EXPECT_EQ(hb[1].size(), 2012u - 1024u + 12u);
    // Joining the blocks gives the plain record followed by END, which is an empty name with
    // zeros, so no fill comes between them.
    EXPECT_EQ(hb[0] + hb[1], fspserve::EncodeRecord(huge[0]) + fspserve::EncodeRecord({"", 0, 0, 0}));
}

}  // namespace
}  // namespace fspserve_test
