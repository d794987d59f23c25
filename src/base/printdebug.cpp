#include "printdebug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_mutex;
DebugSink g_sink;
}  // namespace

void _PRINTDEBUG(const char* fmt, ...) {
    char line[kDebugLineMax];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    std::size_t len = static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;

    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink) {
        g_sink(std::string_view(line, len));
    } else {
        std::fwrite(line, 1, len, stderr);
        // Lines without their own newline still go out one per call.
        if (len == 0 || line[len - 1] != '\n') std::fputc('\n', stderr);
        std::fflush(stderr);
    }
}

DebugSink SetDebugSink(DebugSink sink) {
    std::lock_guard<std::mutex> lock(g_mutex);
    DebugSink old = std::move(g_sink);
    g_sink = std::move(sink);
    return old;
}
