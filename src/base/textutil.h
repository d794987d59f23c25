// Bounded text helpers shared by every module. None of them writes past the
// buffer it is given; every result is NUL-terminated when the buffer has room
// for at least the NUL.
#pragma once

#include <cstdarg>
#include <cstddef>

// Compares two texts byte by byte, ASCII letters without regard to case and
// every other byte as it is (as an unsigned value). Negative, 0 or positive.
// The one comparison used for directory look-ups, sorted lists and their
// prefix search.
int lstrcmpi(const char* a, const char* b);

// Like lstrcmpi, but compares at most n bytes.
int lstrncmpi(const char* a, const char* b, std::size_t n);

// Copies src into dst (cap bytes), cut to fit. Returns the length written.
std::size_t BoundedCopy(char* dst, std::size_t cap, const char* src);

// Appends src to the text in dst (cap bytes), cut to fit. Returns the new length.
std::size_t BoundedCat(char* dst, std::size_t cap, const char* src);

// printf into dst (cap bytes), cut to fit. Returns the length written.
std::size_t BoundedFormat(char* dst, std::size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
std::size_t BoundedFormatV(char* dst, std::size_t cap, const char* fmt, va_list ap);

// Length of a text held in a buffer of cap bytes that may lack its NUL.
std::size_t BoundedLength(const char* s, std::size_t cap);

// Array forms: the size comes from the buffer itself.
template <std::size_t N>
inline char* lstrcpy(char (&dst)[N], const char* src) {
    BoundedCopy(dst, N, src);
    return dst;
}
template <std::size_t N>
inline char* lstrcat(char (&dst)[N], const char* src) {
    BoundedCat(dst, N, src);
    return dst;
}
// How EscapeText reads bytes that do not form UTF-8.
enum class EscapeRead {
    kBytes,   // each such byte is written as \xNN (debug lines, byte for byte)
    kLatin1,  // a text that is not UTF-8 as a whole is Latin-1, as the window reads it
};

// Writes the n bytes at src into dst (cap bytes) as UTF-8 in which nothing
// can break the line, move the cursor or turn the text round: control
// characters (C0, DEL, C1) become visible escapes (\n, \r, \t, \x1b, \x9b),
// the bidirectional marks, embeddings, overrides and isolates and the line
// and paragraph separators become \u202e and the like. Backslashes stay as
// they are. Stops before an escape or a character that would not fit.
// Returns the length written.
std::size_t EscapeText(char* dst, std::size_t cap, const char* src, std::size_t n, EscapeRead read);

// Bytes of the UTF-8 character that starts at s, n bytes being readable
// there (n > 0): 2 to 4 for a well-formed sequence (shortest form, no
// surrogate, at most U+10FFFF), else 1. A byte that is not part of valid
// UTF-8 counts as a character of its own, so every text splits into
// characters and a cut between them keeps valid UTF-8 valid.
std::size_t Utf8CharLength(const char* s, std::size_t n);

// Bytes of the longest head of s (n bytes) that ends between characters and
// holds at most maxChars characters and at most maxBytes bytes.
std::size_t Utf8Head(const char* s, std::size_t n, std::size_t maxChars, std::size_t maxBytes);
