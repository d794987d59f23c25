// Whole files as text, for tests and benchmarks that compare what was
// written, and the process's open files.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace testsupport {

// The bytes of the file at p, as they are; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether any descriptor of the process has the file at p open now.
inline bool FileOpen(const std::filesystem::path& p) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(p, ec);
    if (ec) return false;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(e.path(), ec) == target) return true;
    return false;
}

}  // namespace testsupport
