// The text helpers of the browser: shortening in the middle, the File
// Details line, and the Transfer line's texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "browser.h"

namespace {

// Walks the string one character at a time: the lead byte gives the length, and the bytes after it
// must be continuation bytes. An empty string is valid.
bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte in the lead position matches no case and gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A character whose tail was cut off runs past the end here, which is how a bad cut before
        // the end of a text shows up.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The limit counts bytes without the terminator, so a text of exactly nMax bytes stays whole.
// Otherwise three go to the dots and the head gets the odd one of the rest: a limit of 8 leaves 5,
// shared as "abc" and "ij". Limits of 3 or less leave room for dots alone.
TEST(ShortenMiddle, FitsAndKeepsBothEnds) {
    char buf[400];
    EXPECT_STREQ(ShortenMiddle("/pub/src", 20, buf, sizeof buf), "/pub/src");
    EXPECT_STREQ(ShortenMiddle("/pub/src", 8, buf, sizeof buf), "/pub/src");
    EXPECT_STREQ(ShortenMiddle("abcdefghij", 9, buf, sizeof buf), "abc...hij");
    EXPECT_STREQ(ShortenMiddle("abcdefghij", 8, buf, sizeof buf), "abc...ij");
    EXPECT_STREQ(ShortenMiddle("abcdefghij", 3, buf, sizeof buf), "...");
    EXPECT_STREQ(ShortenMiddle("abcdefghij", 1, buf, sizeof buf), ".");
    EXPECT_STREQ(ShortenMiddle(nullptr, 10, buf, sizeof buf), "");
    // The buffer bounds the result whatever nMax says.
    std::string big(1000, 'q');
    char small[16];
    ShortenMiddle(big.c_str(), 5000, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 15u);
}

TEST(ShortenMiddle, NeverCutsInsideAUtf8Character) {
    // Two-, three- and four-byte characters, at every possible cut.
    const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x93\x81"};
    for (const std::string& p : pieces) {
        std::string text;
        for (int i = 0; i < 40; ++i) text += p + "a";
        // Starts at 4, the first limit with room for a byte beside the dots, and stops short of
        // the full length so that each pass has to shorten. The longest text is 200 bytes, so nMax
        // is the bound here and not the buffer.
        for (std::size_t nMax = 4; nMax < text.size(); ++nMax) {
            char buf[400];
            const std::string out = ShortenMiddle(text.c_str(), nMax, buf, sizeof buf);
            EXPECT_LE(out.size(), nMax);
            // Each of the two cuts may give up part of a character to stay on a boundary, hence
            // the allowance of two characters.
            EXPECT_GE(out.size() + p.size() * 2, nMax) << "shortened far more than needed";
            EXPECT_TRUE(ValidUtf8(out)) << nMax;
            EXPECT_NE(out.find("..."), std::string::npos);
        }
    }
}

// The size is padded to eight columns and followed by one space; longer sizes push the time to the
// right. The expected time comes from ctime, so the test holds in any time zone.
TEST(FormatEntryDetails, SizeUnsignedAndLeftAlignedThenTheLocalTime) {
    char buf[400];
    std::time_t t = 1000000000;
    // ctime returns a shared static buffer, so the text is copied before the next call can
    // overwrite it; pop_back then drops its trailing newline.
    std::string ct = std::ctime(&t);
    ct.pop_back();
    FormatEntryDetails(buf, sizeof buf, 27, 1000000000);
    EXPECT_EQ(std::string(buf), "27       " + ct);
    // As a signed 32-bit number this size would print as -1.
    FormatEntryDetails(buf, sizeof buf, 0xFFFFFFFFu, 1000000000);
    EXPECT_EQ(std::string(buf), "4294967295 " + ct);
    FormatEntryDetails(buf, sizeof buf, 0x80000000u, 1000000000);
    EXPECT_EQ(std::string(buf), "2147483648 " + ct);
    FormatEntryDetails(buf, sizeof buf, 123456789, 0);
    t = 0;
    ct = std::ctime(&t);
    ct.pop_back();
    EXPECT_EQ(std::string(buf), "123456789 " + ct);
    // The largest time an entry can carry still converts.
    FormatEntryDetails(buf, sizeof buf, 1, 0xFFFFFFFFll);
    t = 0xFFFFFFFFll;
    ct = std::ctime(&t);
    ct.pop_back();
    EXPECT_EQ(std::string(buf), "1        " + ct);
}

TEST(FormatEntryDetails, UnconvertibleTimeShowsAPlaceholder) {
    char buf[400];
    // The year of such a time does not fit the int in struct tm, so the conversion fails.
    FormatEntryDetails(buf, sizeof buf, 5, LLONG_MAX);
    EXPECT_EQ(std::string(buf), "5        (time unknown)");
    // A year beyond what ctime shows in its fixed form.
    FormatEntryDetails(buf, sizeof buf, 5, 400000000000ll);
    EXPECT_EQ(std::string(buf), "5        (time unknown)");
    char tiny[6];
    // Six bytes hold five characters and the terminator, so even the size is cut.
    FormatEntryDetails(tiny, sizeof tiny, 123456789, 0);
    EXPECT_STREQ(tiny, "12345");
}

}  // namespace

// The Transfer line's texts: byte counts, clock times, the rate with the
// time left, the silence and the command's summary.
TEST(TransferLine, TextsFromTheirFigures) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below must stay without captures; those that
        // need one figure ignore the second.
        std::string (*make)(uint64_t a, uint64_t b);
        uint64_t a, b;
        const char* want;
    };
    // Below 100 a scaled count shows tenths, from there whole units. The unit is chosen after
    // rounding: M - 400 is 1023.6 KB, which would round to 1024 KB and so becomes 1.0 MB.
    const auto bytes = [](uint64_t n, uint64_t) {
        char buf[64];
        FormatByteCount(buf, sizeof buf, n);
        return std::string(buf);
    };
    const auto clock = [](uint64_t s, uint64_t) {
        char buf[64];
        FormatClock(buf, sizeof buf, s);
        return std::string(buf);
    };
    // b: bytes left, or UINT64_MAX for an unknown rest.
    const auto rate = [](uint64_t r, uint64_t left) {
        char buf[TEXT_MAX];
        // A negative rest means unknown and drops the time left. A known one is rounded up: 30 MB
        // at 90 B/s is 349525.3 s, shown as 349526 s or 97:05:26.
        FormatRateLine(buf, sizeof buf, r, left == UINT64_MAX ? -1 : static_cast<int64_t>(left));
        return std::string(buf);
    };
    // Whole seconds are cut, not rounded: 754999 ms shows as 754 s.
    const auto silence = [](uint64_t ms, uint64_t) {
        char buf[TEXT_MAX];
        FormatSilenceLine(buf, sizeof buf, ms);
        return std::string(buf);
    };
    // The rate uses the milliseconds, not the seconds shown: 30 KB in 18250 ms is 1.6 KB/s, while
    // 18 s would give 1.7. With 0 ms there is no rate to work out, and it is left off.
    const auto summary = [](uint64_t n, uint64_t ms) {
        char buf[TEXT_MAX];
        FormatSummaryLine(buf, sizeof buf, n, ms);
        return std::string(buf);
    };
    constexpr uint64_t K = 1024, M = K * K, G = M * K;
    const Case cases[] = {
        {"no bytes", bytes, 0, 0, "0 B"},
        {"bytes below a kilobyte", bytes, 1023, 0, "1023 B"},
        {"one kilobyte", bytes, K, 0, "1.0 KB"},
        {"tenths, rounded", bytes, K + 51, 0, "1.0 KB"},
        {"tenths, rounded up", bytes, K + 52, 0, "1.1 KB"},
        {"just below 100", bytes, 99 * K + 972, 0, "99.9 KB"},
        {"rounds up to 100", bytes, 99 * K + 1000, 0, "100 KB"},
        {"whole units from 100", bytes, 345 * K + 600, 0, "346 KB"},
        {"just below a megabyte", bytes, M - 600, 0, "1023 KB"},
        {"rounds up to a megabyte", bytes, M - 400, 0, "1.0 MB"},
        {"megabytes", bytes, 1258291, 0, "1.2 MB"},
        {"gigabytes", bytes, 4 * G - 1, 0, "4.0 GB"},
        {"terabytes", bytes, 3 * G * K, 0, "3.0 TB"},
        {"past the last unit", bytes, 5000 * G * K, 0, "5000 TB"},
        {"seconds", clock, 42, 0, "0:42"},
        {"minutes", clock, 12 * 60 + 5, 0, "12:05"},
        {"an hour and more", clock, 3723, 0, "1:02:03"},
        {"a hundred hours", clock, 100 * 3600, 0, "100:00:00"},
        {"rate and time left", rate, 1258291, 42 * 1258291, "1.2 MB/s, 0:42 left"},
        {"a part second left rounds up", rate, 3 * K, 3 * K + 1, "3.0 KB/s, 0:02 left"},
        {"nothing left", rate, 3 * K, 0, "3.0 KB/s, 0:00 left"},
        {"slow, hours left", rate, 90, 30 * M, "90 B/s, 97:05:26 left"},
        {"the rest unknown", rate, 5 * K, UINT64_MAX, "5.0 KB/s"},
        {"nothing moves", rate, 0, 1000, "0 B/s"},
        {"silent for 2.5 s", silence, 2500, 0, "Not answering, trying again (2 s)"},
        {"silent for minutes", silence, 754999, 0, "Not answering, trying again (754 s)"},
        {"a summary", summary, 30 * K, 10000, "30.0 KB in 0:10, 3.0 KB/s"},
        {"time rounded to seconds", summary, 30 * K, 18250, "30.0 KB in 0:18, 1.6 KB/s"},
        {"no time, no rate", summary, 2 * M, 0, "2.0 MB in 0:00"},
        {"nothing fetched", summary, 0, 3000, "0 B in 0:03, 0 B/s"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.make(c.a, c.b), c.want) << c.what;
}

// However small the buffer, the texts stay inside it.
TEST(TransferLine, TextsNeverPassTheirBuffer) {
    char buf[8];
    // The fill marks bytes the calls must not touch; both are told of a smaller size than the
    // array really has, so a write past it can be seen at buf[6].
    std::memset(buf, 'x', sizeof buf);
    FormatRateLine(buf, 6, 1258291, 42 * 1258291);
    EXPECT_STREQ(buf, "1.2 M");
    EXPECT_EQ(buf[6], 'x');
    FormatSummaryLine(buf, 4, 30 * 1024, 10000);
    EXPECT_STREQ(buf, "30.");
    EXPECT_EQ(buf[6], 'x');
}
