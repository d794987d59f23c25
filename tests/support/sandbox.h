// Temporary folders for tests: a fresh folder of the test's own, removed with
// everything in it when the object goes, and a scope that makes a folder the
// current one.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// A new, empty folder under the system's temporary folder, named after `tag`.
// Its path is canonical, so it compares equal to what getcwd() and
// realpath() give for it. Removal restores owner permissions first, so a test
// that made something inside unreadable still leaves nothing behind.
class Sandbox {
public:
    explicit Sandbox(const std::string& tag) {
        std::string tmpl = (std::filesystem::temp_directory_path() / ("keldar-" + tag + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder for " + tag);
        path_ = std::filesystem::canonical(tmpl);
    }
    ~Sandbox() {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Makes `dir` the current folder for the object's lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentFolder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path old_;
};

}  // namespace testsupport
