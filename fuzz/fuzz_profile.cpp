// Any profile file, any question, any buffer size: every answer must fit its
// buffer with its NULs (a value with one, a list of names with one after each
// and one more), and nothing may be written past the buffer.
//
// Input: one byte for the buffer size, one for the question, then the section
// and key names asked for ("section=key", ended by a NUL), then the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dlgplatform.h"

namespace {

std::string g_dir, g_file;

void CleanUp() {
    ::unlink(g_file.c_str());
    ::rmdir((g_dir + "/keldar").c_str());
    ::rmdir(g_dir.c_str());
}

void Prepare() {
    if (!g_file.empty()) return;
    char dir[] = "/tmp/keldar-fuzz-profile-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    const std::string config = std::string(dir) + "/keldar";
    if (::mkdir(config.c_str(), 0700) != 0) std::abort();
    ::setenv("XDG_CONFIG_HOME", dir, 1);
    DlgSetProfileFolderName("keldar");
    g_dir = dir;
    g_file = config + "/KELDAR.INI";
    std::atexit(CleanUp);
}

void WriteProfile(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(g_file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

constexpr int kGuard = 16;
constexpr char kCanary = '\x5A';

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Prepare();
    if (size < 2) return 0;
    const int cap = data[0] % 40 == 39 ? 4096 : data[0] % 40;
    const uint8_t question = data[1];
    data += 2;
    size -= 2;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const std::string names(reinterpret_cast<const char*>(data), nul ? static_cast<size_t>(nul - data) : 0);
    if (nul) {
        size -= static_cast<size_t>(nul - data) + 1;
        data = nul + 1;
    }
    const size_t eq = names.find('=');
    const std::string section = names.substr(0, eq);
    const std::string key = eq == std::string::npos ? std::string("HostIP") : names.substr(eq + 1);
    WriteProfile(data, size);

    std::vector<char> buf(static_cast<size_t>(cap) + kGuard, kCanary);
    const char* askSection = (question & 3) == 0 ? nullptr : section.c_str();
    const char* askKey = (question & 3) == 1 ? nullptr : key.c_str();
    const char* def = (question & 4) ? "a-default-value-longer-than-small-buffers" : "";
    const int n = GetPrivateProfileString(askSection, askKey, def, buf.data(), cap, "KELDAR.INI");

    for (int i = cap; i < cap + kGuard; ++i)
        if (buf[static_cast<size_t>(i)] != kCanary) __builtin_trap();  // written past the buffer
    if (cap == 0) {
        if (n != 0) __builtin_trap();
        return 0;
    }
    if (n < 0 || n >= cap) __builtin_trap();
    if (buf[static_cast<size_t>(n)] != '\0') __builtin_trap();
    if (askSection && askKey) {
        if (std::strlen(buf.data()) != static_cast<size_t>(n)) __builtin_trap();
    } else if (cap >= 2) {
        // Names, each NUL-ended, then one more NUL, all within the buffer.
        if (n == 0 ? buf[1] != '\0' : buf[static_cast<size_t>(n) - 1] != '\0') __builtin_trap();
        for (int at = 0; at < n;) {
            const size_t len = std::strlen(buf.data() + at);
            if (len == 0) __builtin_trap();  // an empty name would end the list early
            at += static_cast<int>(len) + 1;
            if (at > n) __builtin_trap();
        }
    }
    (void)GetPrivateProfileInt(section.c_str(), key.c_str(), -1, "KELDAR.INI");
    return 0;
}
