// Small helpers of the download tests: a temporary current folder, file
// contents and patterned data.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "browser.h"
#include "files.h"
#include "sandbox.h"
#include "ui_fixture.h"

using uitest::PatternBytes;

// Makes a fresh folder the current one for the lifetime of the object, then
// goes back and removes it.
class TempFolder {
public:
    const std::filesystem::path& Path() const { return box_.Path(); }

private:
    testsupport::Sandbox box_{"dl"};
    testsupport::CurrentFolder cwd_{box_.Path()};
};

inline void WriteLocal(const std::filesystem::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

inline std::string ReadLocal(const std::filesystem::path& p) { return testsupport::ReadFile(p); }

// Byte-identical comparison that reports sizes and the first difference
// instead of both contents.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << "; first difference at offset " << i;
}

// A download test that fetches a file by a double-click on its item, as a
// user does, and looks at the names in the current folder afterwards.
class DoubleClickFetch : public uitest::UiFixture {
protected:
    // A double-click on the file's item fetches it; the command is over then.
    void FetchByDoubleClick(const std::string& name) {
        const int i = uitest::FindItem(Browser(), IDC_FILELIST, name);
        ASSERT_GE(i, 0) << name;
        uitest::DoubleClickItem(Browser(), IDC_FILELIST, i);
        ASSERT_TRUE(WaitIdle());
    }
    std::set<std::string> LocalNames() const {
        std::set<std::string> names;
        for (const auto& f : std::filesystem::directory_iterator(Downloads()))
            names.insert(f.path().filename().string());
        return names;
    }
};
