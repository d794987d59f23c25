// The listing block decoder on hand-built blocks. Every block lives in a
// buffer of exactly its length, so AddressSanitizer catches any read past it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "fsp.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Got {
    std::string name;
    uint32_t size, time;
    uint16_t flags;
    bool operator==(const Got&) const = default;
};

void PutBE32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// A record as a server writes it: padded with zeros to a multiple of 4.
Bytes Rec(uint8_t type, const std::string& name, uint32_t size = 0, uint32_t time = 0) {
    Bytes b;
    PutBE32(b, time);
    PutBE32(b, size);
    b.push_back(type);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);
    while (b.size() % 4) b.push_back(0);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

std::vector<Got> Decode(const Bytes& block, uint16_t* count = nullptr) {
    std::vector<Got> got;
    const Bytes exact(block);  // heap block of exactly block.size() bytes
    const uint16_t n = FSP_DecodeDirBlock(exact.data(), static_cast<uint16_t>(exact.size()),
                                          [&](const char* nm, uint32_t s, uint32_t t, uint16_t f) {
                                              got.push_back({nm, s, t, f});
                                          });
    if (count) *count = n;
    return got;
}

TEST(DecodeDirBlock, FieldsAreBigEndianAndTypesGiveFlags) {
    const Bytes b =
        Cat({Rec(RDTYPE_FILE, "f", 0x01020304, 0xA0B0C0D0), Rec(RDTYPE_DIR, "d", 512, 7), Rec(RDTYPE_END, "")});
    uint16_t n = 0;
    EXPECT_EQ(Decode(b, &n), (std::vector<Got>{{"f", 0x01020304u, 0xA0B0C0D0u, 0}, {"d", 512, 7, 1}}));
    EXPECT_EQ(n, 2);
}

// Names of every padding length: a wrong record length would misalign the
// record that follows.
TEST(DecodeDirBlock, RecordLengthsRoundUpToFour) {
    const std::size_t sizes[][2] = {{0, 12}, {1, 12}, {2, 12}, {3, 16}, {6, 16}, {7, 20}};
    for (const auto& s : sizes) EXPECT_EQ(Rec(RDTYPE_FILE, std::string(s[0], 'n')).size(), s[1]);
    for (std::size_t len = 0; len <= 24; ++len) {
        SCOPED_TRACE(len);
        const std::string name(len, 'a' + static_cast<char>(len % 26));
        const auto got = Decode(Cat({Rec(RDTYPE_FILE, name, 1, 2), Rec(RDTYPE_DIR, "next", 3, 4)}));
        EXPECT_EQ(got, (std::vector<Got>{{name, 1, 2, 0}, {"next", 3, 4, 1}}));
    }
}

TEST(DecodeDirBlock, EndAndFillEndTheBlock) {
    const Bytes a = Rec(RDTYPE_FILE, "a"), b = Rec(RDTYPE_FILE, "b");
    // END in the middle drops the rest of the block.
    EXPECT_EQ(Decode(Cat({a, Rec(RDTYPE_END, ""), b})).size(), 1u);
    // The standard server fills a block with 0x2A bytes when the next record
    // does not fit; the next record starts the next block.
    Bytes filled = a;
    filled.resize(768, RDTYPE_SKIP);
    EXPECT_EQ(Decode(filled), (std::vector<Got>{{"a", 0, 0, 0}}));
    // A 0x2A record is not stepped over: whatever follows it is fill.
    Bytes skip(16, 0);
    skip[8] = RDTYPE_SKIP;
    EXPECT_EQ(Decode(Cat({a, skip, b})).size(), 1u);
    // A listing of only END gives nothing (the retrieval adds "." and "..").
    EXPECT_TRUE(Decode(Rec(RDTYPE_END, "")).empty());
    EXPECT_TRUE(Decode(Bytes{}).empty());
}

TEST(DecodeDirBlock, UnknownTypesStepTwelveBytes) {
    Bytes unknown(12, 0xEE);  // bytes that would read as a record if stepped wrongly
    unknown[8] = 0x07;
    const auto got = Decode(Cat({unknown, Rec(RDTYPE_FILE, "after"), unknown, unknown, Rec(RDTYPE_DIR, "last")}));
    EXPECT_EQ(got, (std::vector<Got>{{"after", 0, 0, 0}, {"last", 0, 0, 1}}));
    // Only unknown types: no entries.
    EXPECT_TRUE(Decode(Cat({unknown, unknown})).empty());
}

// Two blocks laid out as the standard server does, each decoded on its own,
// give every name. Carrying the tail of the first (fill bytes) in front of
// the second would misalign it.
TEST(DecodeDirBlock, EachBlockDecodesOnItsOwn) {
    std::vector<std::string> names;
    Bytes first, second;
    for (int i = 0; i < 60; ++i) {
        char nm[16];
        std::snprintf(nm, sizeof nm, "entry-%04d", i);  // records of 20 bytes: 38 fit, 8 bytes of fill
        const Bytes r = Rec(RDTYPE_FILE, nm, static_cast<uint32_t>(i), 0);
        Bytes& into = first.size() + r.size() <= 768 && second.empty() ? first : second;
        into.insert(into.end(), r.begin(), r.end());
        names.push_back(nm);
    }
    ASSERT_FALSE(second.empty());
    ASSERT_EQ(first.size(), 760u);
    first.resize(768, RDTYPE_SKIP);
    second = Cat({second, Rec(RDTYPE_END, "")});
    std::vector<std::string> got;
    for (const auto& blk : {first, second})
        for (const auto& g : Decode(blk)) got.push_back(g.name);
    EXPECT_EQ(got, names);
}

TEST(DecodeDirBlock, TruncatedRecordsEndTheBlockWithoutReadingPastIt) {
    DebugCapture dbg;
    const Bytes a = Rec(RDTYPE_FILE, "a");
    struct Cut {
        const char* what;
        Bytes tail;
        bool line;
    };
    Bytes noNul = Rec(RDTYPE_FILE, "abcdefg");
    noNul.resize(9 + 7);  // the name reaches the block's end without its NUL
    Bytes typeOnly(9, 0);
    typeOnly[8] = RDTYPE_DIR;
    Bytes eight(8, 0x01);
    Bytes unknownShort(9, 0);
    unknownShort[8] = 0x33;
    const Cut cuts[] = {
        {"name without NUL", noNul, true},
        {"type byte last", typeOnly, true},
        {"fewer than nine bytes", eight, false},
        {"unknown type near the end", unknownShort, false},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(c.what);
        dbg.Clear();
        EXPECT_EQ(Decode(Cat({a, c.tail})), (std::vector<Got>{{"a", 0, 0, 0}}));
        EXPECT_EQ(dbg.Count("FSP_DecodeDirBlock: Name runs past the end of its block!\n"), c.line ? 1u : 0u);
    }
    // Padding may pass the block's end: the entry still counts.
    Bytes padCut = Rec(RDTYPE_FILE, "12345");  // 9 + 6 = 15, padded to 16
    padCut.resize(15);
    EXPECT_EQ(Decode(Cat({a, padCut})).size(), 2u);
}

TEST(DecodeDirBlock, NamesOfUpTo255BytesStayWholeLongerOnesAreCutAndStepped) {
    struct Case {
        std::size_t length, kept;
    };
    for (const Case c :
         {Case{119, 119}, Case{120, 120}, Case{254, 254}, Case{255, 255}, Case{256, 255}, Case{700, 255}}) {
        SCOPED_TRACE(c.length);
        const std::string longName(c.length, 'L');
        const Bytes b = Cat({Rec(RDTYPE_FILE, longName, 9, 9), Rec(RDTYPE_DIR, "after", 1, 1)});
        ASSERT_LE(b.size(), 1024u);
        const auto got = Decode(b);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].name, std::string(c.kept, 'L'));
        EXPECT_EQ(got[1].name, "after");
    }
    // Two long names with a long common start arrive apart.
    const std::string a = std::string(250, 'c') + "-one", b = std::string(250, 'c') + "-two";
    const auto got = Decode(Cat({Rec(RDTYPE_FILE, a), Rec(RDTYPE_FILE, b)}));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].name, a);
    EXPECT_EQ(got[1].name, b);
}

TEST(DecodeDirBlock, BlocksBeyond768AreDecodedInFull) {
    Bytes b;
    int n = 0;
    while (b.size() + 16 <= 1024) {
        const Bytes r = Rec(RDTYPE_FILE, "n" + std::to_string(n++));
        b.insert(b.end(), r.begin(), r.end());
    }
    b.resize(1024, RDTYPE_SKIP);
    uint16_t count = 0;
    const auto got = Decode(b, &count);
    EXPECT_EQ(count, n);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(got.back().name, "n" + std::to_string(n - 1));
}

}  // namespace
