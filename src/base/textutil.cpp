/*
 * Compares, copies, formats and escapes C strings without allocating or keeping any state between
 * calls. The copy, append and format helpers reserve one byte for the NUL and return the length
 * really stored, so a caller can use the result as the offset of the next write. DecodeUtf8 is the
 * one judge of what counts as a character: EscapeText, Utf8CharLength and Utf8Head all step
 * through text by the lengths it reports.
 */
#include "textutil.h"

#include <cstdio>
#include <cstring>

namespace {
// Plain ASCII arithmetic instead of tolower, so the order of names does not change with the
// locale.
inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
}  // namespace

int lstrcmpi(const char* a, const char* b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (;; ++pa, ++pb) {
        int d = static_cast<int>(Fold(*pa)) - static_cast<int>(Fold(*pb));
        // Once d is 0 both bytes fold alike, so a NUL in a means a NUL in b too, and neither
        // pointer runs past its end. Folding to lower case puts '_' (95) before 'B' (compared as
        // 98).
        if (d != 0 || *pa == 0) return d;
    }
}

int lstrncmpi(const char* a, const char* b, std::size_t n) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    for (std::size_t i = 0; i < n; ++i, ++pa, ++pb) {
        int d = static_cast<int>(Fold(*pa)) - static_cast<int>(Fold(*pb));
        if (d != 0 || *pa == 0) return d;
    }
    return 0;
}

std::size_t BoundedCopy(char* dst, std::size_t cap, const char* src) {
    if (dst == nullptr || cap == 0) return 0;
    if (src == nullptr) src = "";
    std::size_t n = 0;
    // The n + 1 keeps the last byte for the NUL: "abcdef" into cap 4 stores "abc" and returns 3.
    while (n + 1 < cap && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}

std::size_t BoundedCat(char* dst, std::size_t cap, const char* src) {
    if (dst == nullptr || cap == 0) return 0;
    std::size_t have = BoundedLength(dst, cap);
    if (have == cap) {  // no NUL inside the buffer: terminate at its end
        dst[cap - 1] = '\0';
        return cap - 1;
    }
    // have is below cap here, so at least one byte remains and the copy can always end the text.
    return have + BoundedCopy(dst + have, cap - have, src);
}

std::size_t BoundedFormatV(char* dst, std::size_t cap, const char* fmt, va_list ap) {
    if (dst == nullptr || cap == 0) return 0;
    int n = std::vsnprintf(dst, cap, fmt, ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had. With cap 8 and a text of 20, 7
    // characters were stored, so 7 is returned.
    return static_cast<std::size_t>(n) < cap ? static_cast<std::size_t>(n) : cap - 1;
}

std::size_t BoundedFormat(char* dst, std::size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::size_t n = BoundedFormatV(dst, cap, fmt, ap);
    va_end(ap);
    return n;
}

// A result equal to cap means that no NUL was found; BoundedCat relies on this.
std::size_t BoundedLength(const char* s, std::size_t cap) {
    if (s == nullptr) return 0;
    const void* nul = std::memchr(s, '\0', cap);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s) : cap;
}

namespace {

// The code point of the UTF-8 sequence at p (n bytes there) and its length;
// 0 when no well-formed sequence starts there (overlong forms and surrogates
// are not UTF-8).
std::size_t DecodeUtf8(const unsigned char* p, std::size_t n, char32_t* cp) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    std::size_t len = 0;
    char32_t v = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 starts with v = 3 and gives 3 << 6 | 0x29 =
        // 0xE9.
        v = v << 6 | (p[i] & 0x3F);
    }
    // The lead byte alone cannot rule out every bad form: E0 80 80 decodes to 0, below the least
    // value 0x800 for three bytes.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

bool IsUtf8(const unsigned char* p, std::size_t n) {
    char32_t cp;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = DecodeUtf8(p + i, n - i, &cp);
        if (!len) return false;
        i += len;
    }
    return true;
}

// Characters that break a line, move the cursor or reorder what follows.
bool Escaped(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// The escape for cp into buf (at least 7 bytes); its length.
std::size_t EscapeOf(char32_t cp, char* buf) {
    switch (cp) {
        case '\n': return static_cast<std::size_t>(std::snprintf(buf, 7, "\\n"));
        case '\r': return static_cast<std::size_t>(std::snprintf(buf, 7, "\\r"));
        case '\t': return static_cast<std::size_t>(std::snprintf(buf, 7, "\\t"));
        default: break;
    }
    const unsigned v = static_cast<unsigned>(cp);
    return static_cast<std::size_t>(v < 0x100 ? std::snprintf(buf, 7, "\\x%02x", v)
                                              : std::snprintf(buf, 7, "\\u%04x", v));
}

}  // namespace

std::size_t EscapeText(char* dst, std::size_t cap, const char* src, std::size_t n, EscapeRead read) {
    if (dst == nullptr || cap == 0) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(src ? src : "");
    if (!src) n = 0;
    // Decided once for the whole text: a single malformed byte makes every byte from 0x80 up a
    // Latin-1 character, even those that would form valid sequences.
    const bool latin1 = read == EscapeRead::kLatin1 && !IsUtf8(p, n);
    std::size_t out = 0;
    for (std::size_t i = 0; i < n;) {
        char piece[8];
        std::size_t len;
        char32_t cp = p[i];
        std::size_t used = 1;
        if (!latin1) used = DecodeUtf8(p + i, n - i, &cp);
        if (used == 0) {  // not UTF-8, read byte for byte
            len = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "\\x%02x", p[i]));
            // Only the one byte is skipped, so a valid character right after it is still
            // recognised.
            used = 1;
        } else if (Escaped(cp)) {
            len = EscapeOf(cp, piece);
        } else if (latin1 && cp >= 0x80) {
            // Latin-1 values equal their code points, so two bytes are enough: E9 becomes C3 A9.
            piece[0] = static_cast<char>(0xC0 | cp >> 6);
            piece[1] = static_cast<char>(0x80 | (cp & 0x3F));
            len = 2;
        } else {
            std::memcpy(piece, p + i, used);
            len = used;
        }
        // A piece goes in whole or not at all. With cap 4, "ab" and a newline give just "ab", as
        // the two-character escape and the NUL would need 5.
        if (out + len + 1 > cap) break;
        std::memcpy(dst + out, piece, len);
        out += len;
        i += used;
    }
    dst[out] = '\0';
    return out;
}

std::size_t Utf8CharLength(const char* s, std::size_t n) {
    if (n == 0) return 0;
    char32_t cp;
    const std::size_t len = DecodeUtf8(reinterpret_cast<const unsigned char*>(s), n, &cp);
    // Never 0 for n > 0, so loops that advance by this length always end.
    return len ? len : 1;
}

std::size_t Utf8Head(const char* s, std::size_t n, std::size_t maxChars, std::size_t maxBytes) {
    std::size_t at = 0;
    for (std::size_t chars = 0; at < n && chars < maxChars; ++chars) {
        const std::size_t len = Utf8CharLength(s + at, n - at);
        // "a" followed by a two-byte character with maxBytes 2 returns 1, not half a character.
        if (at + len > maxBytes) break;
        at += len;
    }
    return at;
}
