// The browser's texts: paths and names shortened to fit their buffers, the
// File Details line of an entry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "browser.h"

namespace {
// Shown for a time that cannot be converted.
const char* const kNoTime = "(time unknown)";
}  // namespace

const char* ShownText(const char* szText, char* szBuf, std::size_t nCap) {
    const char* szFrom = szText ? szText : "";
    EscapeText(szBuf, nCap, szFrom, std::strlen(szFrom), EscapeRead::kLatin1);
    return szBuf;
}

void FormatWithPath(char* szBuf, std::size_t nCap, const char* szBefore, const char* szPath, const char* szAfter) {
    char szShort[TEXT_MAX];
    char szShown[kShownMax];
    const std::size_t nFixed = std::strlen(szBefore) + std::strlen(szAfter);
    const std::size_t nRoom = nCap - 1 > nFixed ? nCap - 1 - nFixed : 0;
    ShortenMiddle(ShownText(szPath, szShown, sizeof szShown), nRoom, szShort, sizeof szShort);
    BoundedFormat(szBuf, nCap, "%s%s%s", szBefore, szShort, szAfter);
}

const char* ShortenMiddle(const char* szText, std::size_t nMax, char* szBuf, std::size_t nCap) {
    if (!szBuf || nCap == 0) return szBuf;
    if (!szText) szText = "";
    if (nMax > nCap - 1) nMax = nCap - 1;
    const std::size_t nLen = std::strlen(szText);
    if (nLen <= nMax) {
        std::memcpy(szBuf, szText, nLen + 1);
        return szBuf;
    }
    static const char kDots[] = "...";
    const std::size_t nDots = sizeof kDots - 1;
    if (nMax <= nDots) {
        std::memcpy(szBuf, kDots, nMax);
        szBuf[nMax] = '\0';
        return szBuf;
    }
    // UTF-8 continuation bytes are 10xxxxxx.
    const auto isCont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    const std::size_t nKeep = nMax - nDots;
    std::size_t nHead = nKeep - nKeep / 2;  // the start of a path tells more than its end: one byte more
    std::size_t nTail = nKeep / 2;
    // Cut the head before a continuation byte, the tail after the start of a character.
    while (nHead > 0 && isCont(szText[nHead])) --nHead;
    std::size_t nTailStart = nLen - nTail;
    while (nTailStart < nLen && isCont(szText[nTailStart])) ++nTailStart;
    nTail = nLen - nTailStart;
    std::memcpy(szBuf, szText, nHead);
    std::memcpy(szBuf + nHead, kDots, nDots);
    std::memcpy(szBuf + nHead + nDots, szText + nTailStart, nTail);
    szBuf[nHead + nDots + nTail] = '\0';
    return szBuf;
}

void FormatEntryDetails(char* szBuf, std::size_t nCap, uint32_t dwSize, int64_t tTime) {
    // Three letters per day and month name, as ctime writes them.
    constexpr int kNameLen = 3;
    static const char kDays[] = "SunMonTueWedThuFriSat";
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static_assert(sizeof kDays - 1 == 7 * kNameLen && sizeof kMonths - 1 == 12 * kNameLen);
    // tm_year counts from 1900; ctime's text has room for years 0 to 9999.
    constexpr int kTmYearBase = 1900;
    constexpr int kLastYear = 9999;
    char szTime[64];  // "Www Mmm dd hh:mm:ss yyyy" is 24 characters
    const char* szCtime = kNoTime;
    const std::time_t t = static_cast<std::time_t>(tTime);
    std::tm tm{};
    // ctime's text without its line feed, made here so that a year ctime
    // cannot show (or a value localtime refuses) gives the placeholder.
    if (static_cast<int64_t>(t) == tTime && localtime_r(&t, &tm) && tm.tm_year >= -kTmYearBase &&
        tm.tm_year <= kLastYear - kTmYearBase && tm.tm_wday >= 0 && tm.tm_wday < 7 && tm.tm_mon >= 0 &&
        tm.tm_mon < 12) {
        BoundedFormat(szTime, sizeof szTime, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays + kNameLen * tm.tm_wday,
                      kMonths + kNameLen * tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      tm.tm_year + kTmYearBase);
        szCtime = szTime;
    }
    // Sizes are unsigned on the wire: 2 GiB and more must not show negative.
    BoundedFormat(szBuf, nCap, "%-8lu %s", static_cast<unsigned long>(dwSize), szCtime);
}
