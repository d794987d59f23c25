// Any remote name, up to past the longest the generators take: a name they
// make is one a user can keep in the folder (no "/", no control character,
// no leading dot, never empty, "." or ".."; the 8.3 form in characters within
// FSP_SHORT_NAME_MAX bytes, the long form within 255 bytes), valid UTF-8
// when the remote name is, and a name they refuse leaves the caller's buffer
// as it was.
#include <cstdint>
#include <cstring>
#include <string>

#include "fsp.h"
#include "printdebug.h"

namespace {

// Bytes of the valid UTF-8 sequence at s (RFC 3629), 0 when there is none.
std::size_t ValidSequence(const unsigned char* s, std::size_t n) {
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[i] & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool Valid(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = ValidSequence(p + i, s.size() - i);
        if (!len) return false;
        i += len;
    }
    return true;
}

// Characters in s: a valid sequence is one, every other byte one.
std::size_t Chars(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) {
        const std::size_t len = ValidSequence(p + i, s.size() - i);
        i += len ? len : 1;
    }
    return n;
}

void CheckSafe(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name[0] == '.') __builtin_trap();
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("/*?:\\ ><", c)) __builtin_trap();
    }
}

// Runs one generator into a buffer with room to spare; the name it made, or
// an empty text when it refused (and then wrote nothing).
std::string Run(int16_t (*generate)(const char*, char*), const std::string& remote, std::size_t nPromised) {
    char out[FSP_LONG_NAME_MAX + 64];
    std::memset(out, 0x55, sizeof out);
    const int16_t r = generate(remote.c_str(), out);
    if (r == 0) {
        for (char c : out)
            if (c != 0x55) __builtin_trap();
        return std::string();
    }
    if (r != 1) __builtin_trap();
    for (std::size_t i = nPromised; i < sizeof out; ++i)
        if (out[i] != 0x55) __builtin_trap();
    if (!std::memchr(out, '\0', nPromised)) __builtin_trap();
    const std::string name(out);
    CheckSafe(name);
    if (Valid(remote) && !Valid(name)) __builtin_trap();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetDebugSink([](std::string_view) {}), true);
    (void)quiet;
    if (size > 4096) size = 4096;
    // The remote name is a text: it ends at the first NUL.
    const std::string remote(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    const std::string name = Run(FSP_GenerateFileName, remote, FSP_SHORT_NAME_MAX);
    if (!name.empty()) {
        const std::size_t dot = name.find('.');
        if (Chars(name.substr(0, dot)) > 8) __builtin_trap();
        if (dot != std::string::npos &&
            (name.find('.', dot + 1) != std::string::npos || Chars(name.substr(dot + 1)) > 3))
            __builtin_trap();
    }

    // The long form refuses exactly what the 8.3 form refuses.
    const std::string kept = Run(FSP_GenerateLongFileName, remote, FSP_LONG_NAME_MAX);
    if (kept.empty() != name.empty()) __builtin_trap();
    if (kept.size() > 255) __builtin_trap();
    return 0;
}
