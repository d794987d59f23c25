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

// Receives each formatted line. An empty function sends lines to standard
// error again.
using DebugSink = std::function<void(std::string_view line)>;

// Installs a sink and returns the one it replaces.
DebugSink SetDebugSink(DebugSink sink);
