// Debug output shared by every module: one printf-style line per call.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// Longest line kept; a longer one is cut, never written past the buffer.
inline constexpr std::size_t kDebugLineMax = 1024;

// Writes one debug line. The text is written as formatted, with one
// exception: every control character in it (C0, DEL, C1, and the marks that
// reorder text) is written as a visible escape (\n, \x1b, \u202e; see
// EscapeText), except the newline that ends the format itself. So an
// argument, whatever a server or a name brought into it, stays on the one
// line. Formats hold no control character but that final newline; lines
// that the caller ends without a newline stay without one.
void _PRINTDEBUG(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Without a sink, lines go to standard error only when asked for: by
// SetDebugToStderr(true), or by the environment variable KELDAR_DEBUG set to
// anything but "0" (read at the first line). Otherwise they go nowhere.
void SetDebugToStderr(bool on);

// Receives each formatted line, wherever lines would otherwise go. An empty
// function stops that.
using DebugSink = std::function<void(std::string_view line)>;

// Installs a sink and returns the one it replaces.
DebugSink SetDebugSink(DebugSink sink);
