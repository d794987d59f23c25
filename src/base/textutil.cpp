#include "textutil.h"

#include <cstdio>
#include <cstring>

namespace {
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
    return have + BoundedCopy(dst + have, cap - have, src);
}

std::size_t BoundedFormatV(char* dst, std::size_t cap, const char* fmt, va_list ap) {
    if (dst == nullptr || cap == 0) return 0;
    int n = std::vsnprintf(dst, cap, fmt, ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<std::size_t>(n) < cap ? static_cast<std::size_t>(n) : cap - 1;
}

std::size_t BoundedFormat(char* dst, std::size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::size_t n = BoundedFormatV(dst, cap, fmt, ap);
    va_end(ap);
    return n;
}

std::size_t BoundedLength(const char* s, std::size_t cap) {
    if (s == nullptr) return 0;
    const void* nul = std::memchr(s, '\0', cap);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s) : cap;
}
