// The text helpers of the browser: shortening in the middle, and the File
// Details line.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "browser.h"

namespace {

bool ValidUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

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
        for (std::size_t nMax = 4; nMax < text.size(); ++nMax) {
            char buf[400];
            const std::string out = ShortenMiddle(text.c_str(), nMax, buf, sizeof buf);
            EXPECT_LE(out.size(), nMax);
            EXPECT_GE(out.size() + p.size() * 2, nMax) << "shortened far more than needed";
            EXPECT_TRUE(ValidUtf8(out)) << nMax;
            EXPECT_NE(out.find("..."), std::string::npos);
        }
    }
}

TEST(FormatEntryDetails, SizeUnsignedAndLeftAlignedThenTheLocalTime) {
    char buf[400];
    std::time_t t = 1000000000;
    std::string ct = std::ctime(&t);
    ct.pop_back();
    FormatEntryDetails(buf, sizeof buf, 27, 1000000000);
    EXPECT_EQ(std::string(buf), "27       " + ct);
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
    FormatEntryDetails(buf, sizeof buf, 5, LLONG_MAX);
    EXPECT_EQ(std::string(buf), "5        (time unknown)");
    // A year beyond what ctime shows in its fixed form.
    FormatEntryDetails(buf, sizeof buf, 5, 400000000000ll);
    EXPECT_EQ(std::string(buf), "5        (time unknown)");
    char tiny[6];
    FormatEntryDetails(tiny, sizeof tiny, 123456789, 0);
    EXPECT_STREQ(tiny, "12345");
}

}  // namespace
