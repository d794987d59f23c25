// Bounded text helpers: splitting and joining names, formatting into arrays.
#include <gtest/gtest.h>

#include <string>

#include "dlgplatform.h"

namespace {

// The drive has no field because it is expected empty for each path; dir, fname and ext joined in
// order give the path back.
struct SplitCase {
    const char* path;
    const char* dir;
    const char* fname;
    const char* ext;
};

TEST(TextHelpers, SplitPathTakesFolderBaseAndTheLastExtension) {
    // The extension starts at the last dot after the last slash: the dot in "dir.d/name" belongs
    // to the folder, and ".profile" is all extension with an empty base.
    const SplitCase cases[] = {
        {"README", "", "README", ""},
        {"index.htm", "", "index", ".htm"},
        {"a.txt", "", "a", ".txt"},
        {"/home/u/x.tar.gz", "/home/u/", "x.tar", ".gz"},
        {"dir.d/name", "dir.d/", "name", ""},
        {".profile", "", "", ".profile"},
        {"trail.", "", "trail", "."},
        {"/", "/", "", ""},
        {"", "", "", ""},
    };
    for (const SplitCase& c : cases) {
        char drive[5], dir[120], fname[15], ext[10];
        EXPECT_TRUE(_splitpath(c.path, drive, dir, fname, ext)) << c.path;
        EXPECT_STREQ(drive, "") << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

TEST(TextHelpers, SplitPathCutsEachPartToItsBuffer) {
    char guard1[4] = "AAA";
    char drive[5], dir[8], fname[6], ext[4];
    char guard2[4] = "BBB";
    // Each part is cut on its own to its array's length less the terminator, so dir[8] keeps 7
    // characters, and FALSE reports the cut.
    EXPECT_FALSE(_splitpath("/long/folder/name/verylongname.extension", drive, dir, fname, ext));
    EXPECT_STREQ(dir, "/long/f");
    EXPECT_STREQ(fname, "veryl");
    EXPECT_STREQ(ext, ".ex");
    EXPECT_STREQ(guard1, "AAA");
    EXPECT_STREQ(guard2, "BBB");
    // A null buffer of size 0 skips its part and does not count as a cut.
    EXPECT_TRUE(_splitpath_s("a/b.c", nullptr, 0, nullptr, 0, fname, sizeof fname, nullptr, 0));
    EXPECT_STREQ(fname, "b");
}

TEST(TextHelpers, MakePathAddsTheSeparators) {
    char out[64];
    EXPECT_TRUE(_makepath(out, "", "", "READM000", ""));
    EXPECT_STREQ(out, "READM000");
    EXPECT_TRUE(_makepath(out, "", "", "index000", ".htm"));
    EXPECT_STREQ(out, "index000.htm");
    EXPECT_TRUE(_makepath(out, nullptr, "/tmp", "a000", "txt"));
    EXPECT_STREQ(out, "/tmp/a000.txt");
    // A separator already there is not doubled.
    EXPECT_TRUE(_makepath(out, "", "/tmp/", "a", ".txt"));
    EXPECT_STREQ(out, "/tmp/a.txt");
    EXPECT_TRUE(_makepath(out, "C", "", "a", ""));
    EXPECT_STREQ(out, "C:a");
    char small[8];
    // "/folder" and its terminator fill all 8 bytes, so nothing of the name fits.
    EXPECT_FALSE(_makepath(small, "", "/folder", "name", ".ext"));
    EXPECT_STREQ(small, "/folder");
}

TEST(TextHelpers, WsprintfNeverRunsPastTheArray) {
    char out[12];
    // The whole text would take 13 characters; the result counts the 11 stored, not the 13 wanted.
    EXPECT_EQ(wsprintf(out, "'%s' %3d%%", "README", 45), 11);
    EXPECT_STREQ(out, "'README'  4");
    char big[400];
    EXPECT_EQ(wsprintf(big, "%s\tPort: %u", "fsp.example.org", 65535u), 27);
    EXPECT_STREQ(big, "fsp.example.org\tPort: 65535");
}

}  // namespace
