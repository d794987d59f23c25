#include "printdebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "textutil.h"

namespace {
std::mutex g_mutex;
DebugSink g_sink;

// The formatted line as it is written: what the arguments brought (server
// replies, names, paths) can neither end the line nor drive a terminal, so
// every control character but the format's own final newline is escaped.
// The formats hold no other control character.
std::size_t Escaped(char (&dst)[kDebugLineMax], const char* fmt, const char* line, std::size_t len, bool cut) {
    const std::size_t flen = std::strlen(fmt);
    const bool newline = !cut && len > 0 && flen > 0 && fmt[flen - 1] == '\n';
    std::size_t n = EscapeText(dst, sizeof dst - 1, line, len - (newline ? 1 : 0), EscapeRead::kBytes);
    if (newline) dst[n++] = '\n';
    dst[n] = '\0';
    return n;
}

// Whether lines without a sink go to standard error: -1 until asked, then
// as KELDAR_DEBUG says (set, and not "0"). A user sees none unless asking.
int g_toStderr = -1;

bool ToStderr() {
    if (g_toStderr < 0) {
        const char* env = std::getenv("KELDAR_DEBUG");
        g_toStderr = env && *env && std::strcmp(env, "0") != 0 ? 1 : 0;
    }
    return g_toStderr == 1;
}
}  // namespace

void _PRINTDEBUG(const char* fmt, ...) {
    char line[kDebugLineMax];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    const bool cut = static_cast<std::size_t>(n) >= sizeof line;
    char shown[kDebugLineMax];
    const std::size_t len = Escaped(shown, fmt, line, cut ? sizeof line - 1 : static_cast<std::size_t>(n), cut);

    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink) {
        g_sink(std::string_view(shown, len));
    } else if (ToStderr()) {
        std::fwrite(shown, 1, len, stderr);
        // Lines without their own newline still go out one per call.
        if (len == 0 || shown[len - 1] != '\n') std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

void SetDebugToStderr(bool on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_toStderr = on ? 1 : 0;
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DebugSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}
