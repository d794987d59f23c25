// The Downloads folder named in user-dirs.dirs: only an absolute path is
// taken, whatever else the file holds.
#include <gtest/gtest.h>

#include <string>

#include "downloadfolder.h"

namespace {

// Each row's text is passed in with the same home folder, and both results are checked: the folder
// returned and the reason. Rows end in one of three ways: a folder without a reason, neither (no
// assignment found), or a reason without a folder. In the escape row the file holds
// /srv/a\"b\$c\\d\`e\x: the backslash goes before a quote, dollar, backslash or backquote but
// stays before x, which gives /srv/a"b$c\d`e\x.
TEST(UserDirs, OnlyAnAbsolutePathIsTaken) {
    const std::string home = "/home/u";
    const struct {
        const char* what;
        std::string text;
        // Compared exactly, with no tidying of the path: $HOME/ with the home /home/u has to give
        // /home/u/, slash included.
        std::string folder;  // empty: none taken
        std::string why;     // the start of the reason given; empty: none
    } cases[] = {
        {"as the desktop writes it", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/u/Downloads", ""},
        {"the home folder itself", "XDG_DOWNLOAD_DIR=\"$HOME\"", "/home/u", ""},
        {"the home folder with a slash", "XDG_DOWNLOAD_DIR=\"$HOME/\"", "/home/u/", ""},
        {"${HOME}", "XDG_DOWNLOAD_DIR=\"${HOME}/dl\"", "/home/u/dl", ""},
        {"absolute, blanks, comments and CRLF", "# written by hand\r\n  XDG_DOWNLOAD_DIR=\"/srv/my dl\"  # mine\r\n",
         "/srv/my dl", ""},
        {"escaped quote, dollar, backslash and backquote", "XDG_DOWNLOAD_DIR=\"/srv/a\\\"b\\$c\\\\d\\`e\\x\"",
         "/srv/a\"b$c\\d`e\\x", ""},
        {"the last assignment holds", "XDG_DOWNLOAD_DIR=\"/one\"\nXDG_DOWNLOAD_DIR=\"$HOME/two\"\n", "/home/u/two", ""},
        {"a commented line and other keys do not count",
         "#XDG_DOWNLOAD_DIR=\"/no\"\nXDG_DOWNLOAD_DIRX=\"/no\"\nMY_XDG_DOWNLOAD_DIR=\"/no\"\n", "", ""},
        {"no file, or nothing in it", "", "", ""},
        {"relative", "XDG_DOWNLOAD_DIR=\"Dl\"", "", "XDG_DOWNLOAD_DIR=\"Dl\" is not an absolute path"},
        {"a tilde is no home", "XDG_DOWNLOAD_DIR=\"~/dl\"", "", "XDG_DOWNLOAD_DIR=\"~/dl\" is not an absolute path"},
        {"empty", "XDG_DOWNLOAD_DIR=\"\"", "", "XDG_DOWNLOAD_DIR=\"\" is empty"},
        {"nothing at all", "XDG_DOWNLOAD_DIR=", "", "XDG_DOWNLOAD_DIR= is not in double quotes"},
        {"unquoted", "XDG_DOWNLOAD_DIR=/srv/dl", "", "XDG_DOWNLOAD_DIR=/srv/dl is not in double quotes"},
        {"single quotes", "XDG_DOWNLOAD_DIR='/srv/dl'", "", "XDG_DOWNLOAD_DIR='/srv/dl' is not in double quotes"},
        {"no closing quote", "XDG_DOWNLOAD_DIR=\"/srv/dl\n", "", "XDG_DOWNLOAD_DIR=\"/srv/dl has no closing quote"},
        {"an escaped closing quote", "XDG_DOWNLOAD_DIR=\"/srv/dl\\\"", "", "XDG_DOWNLOAD_DIR=\"/srv/dl\\\" has no"},
        {"more after the quote", "XDG_DOWNLOAD_DIR=\"/srv\"/dl", "", "XDG_DOWNLOAD_DIR=\"/srv\"/dl has more"},
        {"a comment needs a blank", "XDG_DOWNLOAD_DIR=\"/srv\"#x", "", "XDG_DOWNLOAD_DIR=\"/srv\"#x has more"},
        {"another variable", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\"", "", "XDG_DOWNLOAD_DIR=\"$HOMEDIR/dl\" expands"},
        {"$HOME not at the start", "XDG_DOWNLOAD_DIR=\"/x/$HOME\"", "", "XDG_DOWNLOAD_DIR=\"/x/$HOME\" expands"},
        {"a command", "XDG_DOWNLOAD_DIR=\"/$(id)\"", "", "XDG_DOWNLOAD_DIR=\"/$(id)\" expands"},
        {"backquotes", "XDG_DOWNLOAD_DIR=\"/`id`\"", "", "XDG_DOWNLOAD_DIR=\"/`id`\" expands"},
        {"a bad last one wins over a good first", "XDG_DOWNLOAD_DIR=\"/good\"\nXDG_DOWNLOAD_DIR=\"bad\"\n", "",
         "XDG_DOWNLOAD_DIR=\"bad\" is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, so a reason left by an earlier row cannot affect a later one.
        std::string why;
        EXPECT_EQ(DownloadDirFromUserDirs(c.text, home, &why), c.folder);
        // An empty reason needs the exact comparison: an empty prefix matches at 0 in any string,
        // so the other branch would accept whatever was reported.
        if (c.why.empty()) {
            EXPECT_EQ(why, "");
        } else {
            // With position 0, rfind can match at the very start or not at all, so 0 means "begins
            // with". Rows may stop early, as those ending in "expands" or "has more" do, and leave
            // the rest of the wording free.
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        }
    }
}

}  // namespace
