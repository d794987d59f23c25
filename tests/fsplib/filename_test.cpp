// Local names made from remote ones: 8.3 form, dropped characters, and no
// name that could pick a folder.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "debug_capture.h"
#include "fsp.h"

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
    {"..foo", ".foo", true},
    {"name.", "name", false},
    {"name.**", "name.", true},
    {"*.txt", ".txt", true},
    {"ReadMe.TXT", "ReadMe.TXT", true},
    {"a\\b>c<d", "abcd", false},
    {"\xE9t\xE9.txt", "\xE9t\xE9.txt", true},  // bytes above 127 stay
    // "/" separates local folders: it is dropped like the other bad characters.
    {"/tmp/evil.sh", "tmpevil.sh", true},
    {"../../etc/passwd", ".__e", true},
    {"a/b", "ab", false},
    {"dir/", "dir", false},
    {"/", "", false},
    {"//////////x", "x", false},
    {"foo/bar.txt", "foobar.txt", true},
    {"x./y/z", "x.yz", true},
    {"abcdefgh/ij", "abcdefgh.ij", false},
    {"abcdefgh////", "abcdefgh.", false},
    {"/etc/.ssh/id", "etc.ssh", true},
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
        const std::string line = std::string("FSP_GenerateFileName: Generated '") + c.local +
                                 (c.dotForm ? "' (dot)\n" : "' (no dot)\n");
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{line});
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

// Whatever the remote name, the result fits 13 bytes, holds no separator or
// other dropped character, and is never a way up the tree.
TEST(GenerateFileName, NoResultNamesAFolder) {
    std::mt19937 rng(42);
    const char alphabet[] = "/./.\\:*? ><ab.\x01\xFF";
    DebugCapture dbg;  // keeps the generated lines out of the test output
    for (int i = 0; i < 20000; ++i) {
        std::string remote(rng() % 40, ' ');
        for (char& ch : remote) ch = alphabet[rng() % (sizeof alphabet - 1)];
        char out[64];
        std::memset(out, 0x7F, sizeof out);
        ASSERT_EQ(FSP_GenerateFileName(remote.c_str(), out), 1);
        const std::string got(out);
        ASSERT_LE(got.size(), 12u) << remote;
        ASSERT_EQ(out[13], 0x7F) << remote;  // nothing beyond the 13 bytes promised
        ASSERT_EQ(got.find_first_of("/\\:*? ><"), std::string::npos) << remote;
        ASSERT_NE(got, "..") << remote;
    }
}

}  // namespace
