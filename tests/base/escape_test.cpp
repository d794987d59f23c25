// Text from outside made safe to show: control characters, the marks that
// reorder text and bytes that are not UTF-8, in the window's reading and in
// the debug lines' (where the format's own newline must survive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debug_capture.h"
#include "printdebug.h"
#include "textutil.h"

namespace {

std::string Escape(const std::string& s, EscapeRead read, std::size_t cap = 4096) {
    std::vector<char> buf(cap);
    const std::size_t n = EscapeText(buf.data(), buf.size(), s.data(), s.size(), read);
    EXPECT_EQ(n, std::string(buf.data()).size());
    return std::string(buf.data(), n);
}

TEST(EscapeText, ShowsWhatWouldBreakOrTurnTheLine) {
    const struct {
        const char* what;
        std::string in, bytes, latin1;  // as the debug lines and as the window show it
    } cases[] = {
        {"plain text and UTF-8 stay", "caf\xc3\xa9 \xe6\x97\xa5\\x1b", "caf\xc3\xa9 \xe6\x97\xa5\\x1b",
         "caf\xc3\xa9 \xe6\x97\xa5\\x1b"},
        {"terminal title, clear screen and a forged line", "a\x1b]0;owned\x07\x1b[2J\nFSP_GetFile: done\r\t",
         "a\\x1b]0;owned\\x07\\x1b[2J\\nFSP_GetFile: done\\r\\t",
         "a\\x1b]0;owned\\x07\\x1b[2J\\nFSP_GetFile: done\\r\\t"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        {"C1 as UTF-8 (CSI, NEL)", "\xc2\x9b\x32J\xc2\x85", "\\x9b2J\\x85", "\\x9b2J\\x85"},
        {"overrides, embeddings, isolates, marks and separators",
         "\xe2\x80\xae\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8\xe2\x80\xa9",
         "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c\\u2028\\u2029",
         "\\u202e\\u202a\\u2066\\u2069\\u200e\\u200f\\u061c\\u2028\\u2029"},
        {"neighbours of the marks stay", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xaa"},
        // Not UTF-8: byte by byte, or each byte a Latin-1 character (C1 ones escaped).
        {"Latin-1 name", "caf\xe9\x9b", "caf\\xe9\\x9b", "caf\xc3\xa9\\x9b"},
        {"overlong slash and a surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
         "\xc3\x80\xc2\xaf\xc3\xad\xc2\xa0\\x80"},
        {"a sequence cut at the end", "ok\xe2\x80", "ok\\xe2\\x80", "ok\xc3\xa2\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Escape(c.in, EscapeRead::kBytes), c.bytes);
        EXPECT_EQ(Escape(c.in, EscapeRead::kLatin1), c.latin1);
    }
}

TEST(EscapeText, StopsBeforeWhatDoesNotFit) {
    // Room for "ab" and the NUL: the escape after them is left out whole.
    EXPECT_EQ(Escape("ab\x1b"
                     "c",
                     EscapeRead::kBytes, 5),
              "ab");
    EXPECT_EQ(Escape("ab\x1b"
                     "c",
                     EscapeRead::kBytes, 7),
              "ab\\x1b");
    // A character of three bytes is not cut either.
    EXPECT_EQ(Escape("a\xe6\x97\xa5", EscapeRead::kBytes, 4), "a");
    char one[1] = {'x'};
    EXPECT_EQ(EscapeText(one, 1, "abc", 3, EscapeRead::kBytes), 0u);
    EXPECT_EQ(one[0], '\0');
}

TEST(DebugLine, ArgumentsStayOnTheLineAndTheFormatsNewlineStays) {
    const struct {
        const char* what;
        std::string arg, line;
    } cases[] = {
        {"plain", "x.txt", "T: 'x.txt'\n"},
        {"a forged line", "x\nFSP_GetFile: done\n", "T: 'x\\nFSP_GetFile: done\\n'\n"},
        {"escapes and a title", "\x1b]0;owned\x07\x1b[2J", "T: '\\x1b]0;owned\\x07\\x1b[2J'\n"},
        {"an override",
         "a\xe2\x80\xae"
         "b",
         "T: 'a\\u202eb'\n"},
        {"not UTF-8", "\xff\x9b", "T: '\\xff\\x9b'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DebugCapture dbg;
        _PRINTDEBUG("T: '%s'\n", c.arg.c_str());
        EXPECT_EQ(dbg.Lines(), std::vector<std::string>{c.line});
    }
    DebugCapture dbg;
    // A line whose format ends without a newline gets none, nor keeps one an argument ends in.
    _PRINTDEBUG("T: %s", "end\n");
    _PRINTDEBUG("T: %d%c", 5, '\n');
    EXPECT_EQ(dbg.Lines(), (std::vector<std::string>{"T: end\\n", "T: 5\\n"}));
}

TEST(DebugLine, ALongLineIsCutWithinItsLimitAndEndsWithNoHalfEscape) {
    DebugCapture dbg;
    const std::string arg(2 * kDebugLineMax, '\x1b');
    _PRINTDEBUG("T: %s\n", arg.c_str());
    ASSERT_EQ(dbg.Lines().size(), 1u);
    const std::string& got = dbg.Lines()[0];
    EXPECT_LT(got.size(), kDebugLineMax);
    EXPECT_GT(got.size(), kDebugLineMax - 16);
    ASSERT_EQ(got.rfind("T: ", 0), 0u);
    // Nothing but whole escapes after the prefix: the cut line lost its newline with its end.
    const std::string body = got.substr(3);
    EXPECT_EQ(body.size() % 4, 0u);
    for (std::size_t i = 0; i + 4 <= body.size(); i += 4) ASSERT_EQ(body.substr(i, 4), "\\x1b") << i;
}

}  // namespace
