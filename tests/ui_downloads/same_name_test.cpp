// Local files that Keldar knows to be copies of remote files, through the
// real window: two remote files whose names give one local name each keep
// their own copy; a file from elsewhere is judged by its contents; an empty
// file is continued when append is on.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "browser.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

class SameName : public uitest::UiFixture {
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
        for (const auto& f : fs::directory_iterator(Downloads())) names.insert(f.path().filename().string());
        return names;
    }
    void SetAppend(bool on) {
        if ((SendDlgItemMessage(Browser(), IDC_APPEND, BM_GETCHECK, 0, 0) == BST_CHECKED) != on)
            uitest::ClickButton(Browser(), IDC_APPEND);
    }
};

// B starts with all of A, and both become verylong.txt: B must not be
// continued from the copy of A, which would then be gone.
TEST_F(SameName, ALaterFileNeverSwallowsTheCopyOfAnEarlierOne) {
    const std::string b = PatternBytes(5000, 3), a = b.substr(0, 1000);
    WriteFile("verylongfileA.txt", a);
    WriteFile("verylongfileB.txt", b);
    OpenBrowser();
    FetchByDoubleClick("verylongfileA.txt");
    FetchByDoubleClick("verylongfileB.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), a));
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "veryl000.txt"), b));

    // A again: its copy is complete and stays as it is; nothing new is made.
    FetchByDoubleClick("verylongfileA.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), a));
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"verylong.txt", "veryl000.txt"}));
}

// The same start, left by someone else (no record): judged by its contents
// as before, and continued.
TEST_F(SameName, AFileFromElsewhereIsJudgedByItsContents) {
    const std::string b = PatternBytes(5000, 3);
    WriteFile("verylongfileB.txt", b);
    WriteLocal(Downloads() / "verylong.txt", b.substr(0, 1000));
    OpenBrowser();
    FetchByDoubleClick("verylongfileB.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), b));
    EXPECT_EQ(LocalNames(), std::set<std::string>{"verylong.txt"});
}

// An empty file at the derived name (as a download stopped before its first
// block leaves it) is the start of the remote file: with append on it is
// filled; with append off the file goes to a new name as before.
TEST_F(SameName, AnEmptyFileIsContinuedWithAppendOn) {
    const std::string data = PatternBytes(3000, 4);
    WriteFile("empty.bin", data);
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "append on" : "append off");
        fs::remove_all(Downloads() / "empty.bin");
        fs::remove_all(Downloads() / "empty000.bin");
        WriteLocal(Downloads() / "empty.bin", "");
        HWND h = Browser() ? Browser() : OpenBrowser();
        ASSERT_NE(h, nullptr);
        SetAppend(append);
        FetchByDoubleClick("empty.bin");
        EXPECT_TRUE(dlgtest::Boxes().empty());
        if (append) {
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "empty.bin"), data));
            EXPECT_EQ(LocalNames(), std::set<std::string>{"empty.bin"});
        } else {
            EXPECT_EQ(ReadLocal(Downloads() / "empty.bin"), "");
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "empty000.bin"), data));
        }
    }
}

}  // namespace
