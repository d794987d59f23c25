// Local names made from remote ones: 8.3 form, dropped characters, and no
// name that could pick a folder.
#include <gtest/gtest.h>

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
};

TEST(GenerateFileName, TableOfNames) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.remote);
        DebugCapture dbg;
        char out[13];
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
        char out[13];
        std::memset(out, 'Z', sizeof out);
        DebugCapture dbg;
        EXPECT_EQ(FSP_GenerateFileName(remote, out), 0);
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{"FSP_GenerateFileName: No usable local name is left!\n"});
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'Z'));
    }
}

TEST(GenerateFileName, RemoteNameIsNotChanged) {
    char remote[] = ".a.b.c*d";
    char out[13];
    ASSERT_EQ(FSP_GenerateFileName(remote, out), 1);
    EXPECT_STREQ(remote, ".a.b.c*d");
    EXPECT_STREQ(out, "a.b_c");
}

TEST(GenerateFileName, NamesOf2048CharactersOrMoreAreRefusedWithoutWriting) {
    for (std::size_t n : {std::size_t{2047}, std::size_t{2048}, std::size_t{5000}}) {
        SCOPED_TRACE(n);
        std::string remote(n, 'q');
        char out[13];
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

// Whatever the remote name, a result fits 13 bytes and the 8.3 form, holds
// no separator, control character or other dropped character, and is never
// empty nor a way up the tree; a refusal writes nothing.
TEST(GenerateFileName, NoResultNamesAFolder) {
    std::mt19937 rng(42);
    const char alphabet[] = "/./.\\:*? ><ab.\x01\x1f\x7f\t\xFF";
    DebugCapture dbg;  // keeps the generated lines out of the test output
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string remote(rng() % 40, ' ');
        for (char& ch : remote) ch = alphabet[rng() % (sizeof alphabet - 1)];
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        if (!FSP_GenerateFileName(remote.c_str(), out)) {
            ++refused;
            ASSERT_EQ(out[0], 0x7F) << remote;  // nothing written
            continue;
        }
        const std::string got(out);
        ASSERT_LE(got.size(), 12u) << remote;
        ASSERT_EQ(out[13], 0x7F) << remote;  // nothing beyond the 13 bytes promised
        ASSERT_EQ(got.find_first_of("/\\:*? ><\x01\x1f\x7f\t"), std::string::npos) << remote;
        ASSERT_TRUE(got != "" && got != "." && got != "..") << remote;
        const std::size_t dot = got.find('.');
        ASSERT_LE(dot == std::string::npos ? got.size() : dot, 8u) << remote;
        if (dot != std::string::npos) {
            ASSERT_EQ(got.find('.', dot + 1), std::string::npos) << remote;
            ASSERT_LE(got.size() - dot - 1, 3u) << remote;
        }
    }
    EXPECT_GT(refused, 0);  // the alphabet makes names that leave nothing
}

}  // namespace
