// Collects debug lines for the lifetime of the object.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "printdebug.h"

// While it lives, the object takes the place of the debug sink, and its lambda holds `this`, hence
// no copying. Nested captures must end in reverse order; the outer one gets no lines meanwhile.
class DebugCapture {
public:
    DebugCapture() {
        old_ = SetDebugSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~DebugCapture() { SetDebugSink(std::move(old_)); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;

    const std::vector<std::string>& Lines() const { return lines_; }
    void Clear() { lines_.clear(); }
    // Compares whole lines, so a line feed that was printed belongs in `line` too.
    std::size_t Count(const std::string& line) const {
        return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
    }
    bool Has(const std::string& line) const { return Count(line) > 0; }

private:
    std::vector<std::string> lines_;
    DebugSink old_;
};
