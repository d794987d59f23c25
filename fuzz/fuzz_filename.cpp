// Any remote name, up to past the longest the generator takes: a name it
// makes is one a user can keep in the folder (no "/", no control character,
// never empty, "." or "..", in 8.3 form within 13 bytes), and a name it
// refuses leaves the caller's buffer as it was.
#include <cstdint>
#include <cstring>
#include <string>

#include "fsp.h"
#include "printdebug.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (SetDebugSink([](std::string_view) {}), true);
    (void)quiet;
    if (size > 4096) size = 4096;
    // The remote name is a text: it ends at the first NUL.
    const std::string remote(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));

    char out[64];
    std::memset(out, 0x55, sizeof out);
    const int16_t r = FSP_GenerateFileName(remote.c_str(), out);
    if (r == 0) {
        for (char c : out)
            if (c != 0x55) __builtin_trap();
        return 0;
    }
    if (r != 1) __builtin_trap();
    // Nothing beyond the 13 bytes promised.
    for (std::size_t i = 13; i < sizeof out; ++i)
        if (out[i] != 0x55) __builtin_trap();
    const void* nul = std::memchr(out, '\0', 13);
    if (!nul) __builtin_trap();
    const std::string name(out);
    if (name.empty() || name == "." || name == "..") __builtin_trap();
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || std::strchr("/*?:\\ ><", c)) __builtin_trap();
    }
    const std::size_t dot = name.find('.');
    const std::size_t base = dot == std::string::npos ? name.size() : dot;
    if (base > 8) __builtin_trap();
    if (dot != std::string::npos && (name.find('.', dot + 1) != std::string::npos || name.size() - dot - 1 > 3))
        __builtin_trap();
    return 0;
}
