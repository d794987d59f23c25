// Local names made from remote ones: 8.3 form and long form, counted in
// characters, dropped characters, and no name that could pick a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "fsp.h"
#include "textutil.h"

namespace {

struct NameCase {
    const char* remote;
    const char* local;
    bool dotForm;  // which debug line it writes
};

const NameCase kNames[] = {
    {"README", "README", false},
    {"index.html", "index.htm", true},
    {"verylongfilename.txt", "verylong.txt", true},
    {"foo.tar.gz", "foo.tar", true},
    {"a.b.c", "a.b_c", true},
    {"my file.txt", "myfile.txt", true},
    {"x.y*z", "x.yz", true},
    {"a:b*c?d", "abcd", false},
    {"averylongname", "averylon.gna", false},
    {"abcdefgh", "abcdefgh", false},
    {"abcdefghi", "abcdefgh.i", false},
    {"abcdefgh*", "abcdefgh.", false},
    {".profile", "profile", false},
    {"..foo", "foo", false},
    {"name.", "name", false},
    {"name.**", "name.", true},
    {"*.txt", "txt", false},
    {"ReadMe.TXT", "ReadMe.TXT", true},
    {"a\\b>c<d", "abcd", false},
    {"\xE9t\xE9.txt", "\xE9t\xE9.txt", true},  // bytes above 127 stay
    // "/" separates local folders: it is dropped like the other bad characters.
    {"/tmp/evil.sh", "tmpevil.sh", true},
    {"../../etc/passwd", "etcpassw.d", false},
    {"a/b", "ab", false},
    {"dir/", "dir", false},
    {"//////////x", "x", false},
    {"foo/bar.txt", "foobar.txt", true},
    {"x./y/z", "x.yz", true},
    {"abcdefgh/ij", "abcdefgh.ij", false},
    {"abcdefgh////", "abcdefgh.", false},
    {"/etc/.ssh/id", "etc.ssh", true},
    // Control characters are dropped like the other bad ones.
    {"ctl\x01\x02\x1b[3.txt", "ctl[3.txt", true},
    {"nl\nname\r.txt", "nlname.txt", true},
    {"tab\tand\tmore", "tabandmo.re", false},
    {"\x7F\x7F"
     "del.t\x7Fx\x1f"
     "t",
     "del.txt", true},
    {"a.\x01\x02", "a.", true},
    {"\x80high", "\x80high", false},  // a byte above 127 is no control character
    // No local name starts with a dot: every leading one goes, and with them
    // the dropped characters that would leave a dot in front.
    {"..bashrc", "bashrc", false},
    {"..x", "x", false},
    {"...profile.d", "profile.d", true},
    {". .hidden", "hidden", false},
    {"*.*.txt", "txt", false},
    {"/.ssh", "ssh", false},
    {" ..  .a.b", "a.b", true},
    {"x..y", "x._y", true},  // a dot that does not lead stays
    // Characters, not bytes: a UTF-8 sequence counts as one and is never cut.
    {"abcdefg\u00e9-long.txt", "abcdefg\u00e9.txt", true},
    {"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt",
     "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt", true},
    {"na\u00efvefilename", "na\u00efvefil.ena", false},
    {"\u00dcn\u00efc\u00f6d\u00e9", "\u00dcn\u00efc\u00f6d\u00e9", false},
    {"photo.j\u00e9p\u00e8g", "photo.j\u00e9p", true},
    {"donn\u00e9es.t\u00e2r.gz", "donn\u00e9es.t\u00e2r", true},
    {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600.txt",
     "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600.txt", true},
    {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
     "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9.\u00e9\u00e9\u00e9", false},
    {".\u65e5\u672c", "\u65e5\u672c", false},
    {"\u00a0nbsp", "\u00a0nbsp", false},  // a no-break space is no control character
    // C1 controls are control characters too, in their UTF-8 form.
    {"a\xC2\x85"
     "b\xC2\x9B"
     "31m.txt",
     "ab31m.txt", true},
    // Bytes that are not valid UTF-8 count one each: a cut-off sequence, an
    // overlong form (of "/" here, which stays two harmless bytes), a
    // surrogate, a code point past U+10FFFF.
    {"\u65e5\xE6\x97"
     "abcdefghij",
     "\u65e5\xE6\x97"
     "abcde.fgh",
     false},
    {"\xC0\xAF"
     "etc",
     "\xC0\xAF"
     "etc",
     false},
    {"\xED\xA0\x80"
     "abcdefgh",
     "\xED\xA0\x80"
     "abcde.fgh",
     false},
    {"\xF4\x90\x80\x80wxyz.t", "\xF4\x90\x80\x80wxyz.t", true},
    {"x.\u65e5\xE6\x97"
     "ab",
     "x.\u65e5\xE6\x97", true},  // a cut-off sequence before "a" is two characters
};

TEST(GenerateFileName, TableOfNames) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.remote);
        DebugCapture dbg;
        char out[FSP_SHORT_NAME_MAX];
        std::memset(out, 0x7F, sizeof out);
        ASSERT_EQ(FSP_GenerateFileName(c.remote, out), 1);
        ASSERT_NE(std::memchr(out, '\0', sizeof out), nullptr);
        EXPECT_STREQ(out, c.local);
        // The debug line shows a byte that is not UTF-8 as an escape.
        char shown[64];
        EscapeText(shown, sizeof shown, c.local, std::strlen(c.local), EscapeRead::kBytes);
        const std::string line =
            std::string("FSP_GenerateFileName: Generated '") + shown + (c.dotForm ? "' (dot)\n" : "' (no dot)\n");
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{line});
    }
}

// Names that leave nothing usable: nothing at all, or the folder itself or
// its parent. They are refused and nothing is written.
TEST(GenerateFileName, NamesLeavingNothingUsableAreRefused) {
    for (const char* remote : {"", ".", "..", ".*", "..*", ". .", "/", "*", " ", "\x01\x02", ".\n.", "\t.\x1b",
                               "..\x7F", "....", "./../.", "*.*"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(remote)));
        char out[FSP_SHORT_NAME_MAX];
        std::memset(out, 'Z', sizeof out);
        DebugCapture dbg;
        EXPECT_EQ(FSP_GenerateFileName(remote, out), 0);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GenerateFileName: No usable local name is left!\n"});
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'Z'));
    }
}

TEST(GenerateFileName, RemoteNameIsNotChanged) {
    char remote[] = ".a.b.c*d";
    char out[FSP_SHORT_NAME_MAX];
    ASSERT_EQ(FSP_GenerateFileName(remote, out), 1);
    EXPECT_STREQ(remote, ".a.b.c*d");
    EXPECT_STREQ(out, "a.b_c");
}

TEST(GenerateFileName, NamesOf2048CharactersOrMoreAreRefusedWithoutWriting) {
    for (std::size_t n : {std::size_t{2047}, std::size_t{2048}, std::size_t{5000}}) {
        SCOPED_TRACE(n);
        std::string remote(n, 'q');
        char out[FSP_SHORT_NAME_MAX];
        std::memset(out, 'Z', sizeof out);
        DebugCapture dbg;
        const int16_t r = FSP_GenerateFileName(remote.c_str(), out);
        if (n < 2048) {
            EXPECT_EQ(r, 1);
            EXPECT_STREQ(out, "qqqqqqqq.qqq");
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GenerateFileName: file name is too long!\n"});
            EXPECT_EQ(out[0], 'Z');  // nothing written
        }
    }
}

// Random names made of whole characters: ASCII ones (the dropped ones
// among them), two- three- and four-byte UTF-8 ones, a C1 control, and a
// byte that is never part of UTF-8.
struct RandomName {
    std::string text;
    std::vector<std::string> chars;
    bool valid = true;  // valid UTF-8
};

const std::vector<std::string> kTokens = {"/",  ".",      "\\",     ":",          "*",        "?",    " ",
                                          ">",  "<",      "a",      "b",          "\x01",     "\x1f", "\x7f",
                                          "\t", "\u00e9", "\u65e5", "\U0001F600", "\xC2\x85", "\xFF"};

RandomName MakeName(std::mt19937& rng, std::size_t maxChars) {
    RandomName n;
    const std::size_t count = rng() % (maxChars + 1);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& t = kTokens[rng() % kTokens.size()];
        n.chars.push_back(t);
        n.text += t;
        if (t == "\xFF") n.valid = false;
    }
    return n;
}

bool Dropped(const std::string& c) {
    return c.size() == 1 ? (static_cast<unsigned char>(c[0]) < 0x20 || c[0] == '\x7f' ||
                            std::string("/\\:*? ><").find(c[0]) != std::string::npos)
                         : c == "\xC2\x85";
}

// Characters of a result: every byte but a UTF-8 continuation byte starts
// one (the only invalid byte used, 0xFF, is no continuation byte).
std::size_t CountChars(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Each lead byte is followed by exactly the continuation bytes it announces.
bool ValidUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Whatever the remote name, a result fits FSP_SHORT_NAME_MAX bytes and the
// 8.3 form counted in characters, holds no separator, control character or
// other dropped character, is valid UTF-8 when the remote name is, and is
// never empty nor a way up the tree; a refusal writes nothing.
TEST(GenerateFileName, NoResultNamesAFolder) {
    std::mt19937 rng(42);
    DebugCapture dbg;  // keeps the generated lines out of the test output
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        const RandomName remote = MakeName(rng, 40);
        char out[FSP_SHORT_NAME_MAX + 8];
        std::memset(out, 0x7F, sizeof out);
        if (!FSP_GenerateFileName(remote.text.c_str(), out)) {
            ++refused;
            ASSERT_EQ(out[0], 0x7F) << remote.text;  // nothing written
            continue;
        }
        const std::string got(out);
        ASSERT_LT(got.size(), FSP_SHORT_NAME_MAX) << remote.text;
        for (std::size_t k = FSP_SHORT_NAME_MAX; k < sizeof out; ++k) ASSERT_EQ(out[k], 0x7F) << remote.text;
        ASSERT_EQ(got.find_first_of("/\\:*? ><\x01\x1f\x7f\t"), std::string::npos) << remote.text;
        ASSERT_EQ(got.find("\xC2\x85"), std::string::npos) << remote.text;
        ASSERT_TRUE(got != "" && got != "." && got != ".." && got[0] != '.') << remote.text;
        if (remote.valid) {
            ASSERT_TRUE(ValidUtf8(got)) << remote.text;
        }
        const std::size_t dot = got.find('.');
        ASSERT_LE(CountChars(got.substr(0, dot)), 8u) << remote.text;
        if (dot != std::string::npos) {
            ASSERT_EQ(got.find('.', dot + 1), std::string::npos) << remote.text;
            ASSERT_LE(CountChars(got.substr(dot + 1)), 3u) << remote.text;
        }
    }
    EXPECT_GT(refused, 0);  // the tokens make names that leave nothing
}

// Kept long: the remote name less its dropped characters and leading dots,
// cut between characters to at most 255 bytes.
struct LongCase {
    std::string remote;
    std::string local;  // empty: refused
};

TEST(GenerateLongFileName, TableOfNames) {
    const std::vector<LongCase> cases = {
        {"large-download.iso", "large-download.iso"},
        {"foo.tar.gz", "foo.tar.gz"},
        {"ReadMe", "ReadMe"},
        {"My Holiday Photo.jpg", "MyHolidayPhoto.jpg"},
        {"../../etc/passwd", "etcpasswd"},
        {"/etc/evil.sh", "etcevil.sh"},
        {".bashrc", "bashrc"},
        {"...x..y.", "x..y."},
        {" .hidden", "hidden"},
        {"a\\b:c*d?e<f>g", "abcdefg"},
        {"ctl\x01\x1b[31m\nred\x7f.txt", "ctl[31mred.txt"},
        {"a\xC2\x85"
         "b",
         "ab"},
        {"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt",
         "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt"},
        {"not-utf8-\xff\xfe\xc3", "not-utf8-\xff\xfe\xc3"},
        {std::string(255, 'a'), std::string(255, 'a')},
        {std::string(256, 'b'), std::string(255, 'b')},
        {std::string(2047, 'c'), std::string(255, 'c')},
        // Cut between characters: 127 two-byte ones make 254 bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += "\u00e9";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 127; ++i) s += "\u00e9";
             return s;
         }()},
        // Dropped characters do not count against the 255 bytes.
        {std::string(100, ' ') + std::string(255, 'd'), std::string(255, 'd')},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"....", ""},
        {"/", ""},
        {"./../.", ""},
        {"* ?", ""},
        {std::string(2048, 'e'), ""},
    };
    for (const LongCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.remote.substr(0, 40)));
        char out[FSP_LONG_NAME_MAX + 8];
        std::memset(out, 'Z', sizeof out);
        DebugCapture dbg;
        const int16_t r = FSP_GenerateLongFileName(c.remote.c_str(), out);
        if (c.local.empty()) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'Z'));
            EXPECT_EQ(dbg.Lines(),
                      std::vector<std::string>{c.remote.size() >= 2048
                                                   ? "FSP_GenerateLongFileName: file name is too long!\n"
                                                   : "FSP_GenerateLongFileName: No usable local name is left!\n"});
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(std::string(out), c.local);
        char shown[FSP_LONG_NAME_MAX * 4];
        EscapeText(shown, sizeof shown, c.local.data(), c.local.size(), EscapeRead::kBytes);
        EXPECT_EQ(dbg.Lines(),
                  std::vector<std::string>{"FSP_GenerateLongFileName: Generated '" + std::string(shown) + "'\n"});
        for (std::size_t k = FSP_LONG_NAME_MAX; k < sizeof out; ++k) EXPECT_EQ(out[k], 'Z');
    }
}

// Against a model on random names of whole characters, up to past 255 bytes.
TEST(GenerateLongFileName, RandomNamesFollowTheModel) {
    std::mt19937 rng(7);
    DebugCapture dbg;
    for (int i = 0; i < 5000; ++i) {
        const RandomName remote = MakeName(rng, i % 10 == 0 ? 200 : 30);
        std::string want;
        bool leading = true;
        for (const std::string& c : remote.chars) {
            if (Dropped(c) || (leading && c == ".")) continue;
            leading = false;
            if (want.size() + c.size() > 255) break;
            want += c;
        }
        char out[FSP_LONG_NAME_MAX];
        std::memset(out, 'Z', sizeof out);
        const int16_t r = FSP_GenerateLongFileName(remote.text.c_str(), out);
        if (want.empty()) {
            ASSERT_EQ(r, 0) << remote.text;
            ASSERT_EQ(out[0], 'Z');
            continue;
        }
        ASSERT_EQ(r, 1) << remote.text;
        ASSERT_EQ(std::string(out), want);
        if (remote.valid) {
            ASSERT_TRUE(ValidUtf8(out)) << remote.text;
        }
    }
}

}  // namespace
