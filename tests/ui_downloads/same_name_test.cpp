// Local files that Keldar knows to be copies of remote files, through the
// real window: two remote files whose names give one local name each keep
// their own copy; a file from elsewhere is judged by its contents; an empty
// file is continued when append is on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "browser.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

class SameName : public DoubleClickFetch {
protected:
    // Remote files A and B, B starting with all of A, both giving verylong.txt,
    // fetched one after the other: A's copy has the name, B's the next.
    void FetchTwoFilesOfOneLocalName() {
        WriteFile("verylongfileA.txt", a_);
        WriteFile("verylongfileB.txt", b_);
        OpenBrowser();
        FetchByDoubleClick("verylongfileA.txt");
        FetchByDoubleClick("verylongfileB.txt");
    }
    const std::string b_ = PatternBytes(5000, 3), a_ = b_.substr(0, 1000);
    void SetAppend(bool on) {
        if ((SendDlgItemMessage(Browser(), IDC_APPEND, BM_GETCHECK, 0, 0) == BST_CHECKED) != on)
            uitest::ClickButton(Browser(), IDC_APPEND);
    }
};

// B starts with all of A, and both become verylong.txt: B must not be
// continued from the copy of A, which would then be gone.
TEST_F(SameName, ALaterFileNeverSwallowsTheCopyOfAnEarlierOne) {
    const std::string &a = a_, &b = b_;
    FetchTwoFilesOfOneLocalName();
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), a));
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "veryl000.txt"), b));

    // A again: its copy is complete and stays as it is; nothing new is made.
    FetchByDoubleClick("verylongfileA.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), a));
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"verylong.txt", "veryl000.txt"}));

    // B again, whole and then cut short (as a cancel leaves it): its own copy
    // under the second name is the one completed; nothing new is made.
    for (std::uintmax_t nLeft : {std::uintmax_t{5000}, std::uintmax_t{2500}, std::uintmax_t{0}}) {
        SCOPED_TRACE("veryl000.txt holding " + std::to_string(nLeft) + " bytes");
        fs::resize_file(Downloads() / "veryl000.txt", nLeft);
        FetchByDoubleClick("verylongfileB.txt");
        EXPECT_TRUE(dlgtest::Boxes().empty());
        EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "veryl000.txt"), b));
        EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "verylong.txt"), a));
        EXPECT_EQ(LocalNames(), (std::set<std::string>{"verylong.txt", "veryl000.txt"}));
    }
}

// The copy of B under the second name was changed by someone (its record
// kept): it is not the start of B, so it is left as it is and B goes to the
// next free name.
TEST_F(SameName, AChangedCopyUnderTheSecondNameIsLeftAlone) {
    FetchTwoFilesOfOneLocalName();
    std::string changed = b_.substr(0, 3000);
    changed[2999] ^= 0x55;
    {
        std::FILE* f = std::fopen((Downloads() / "veryl000.txt").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, 0, SEEK_SET);
        std::fwrite(changed.data(), 1, changed.size(), f);
        std::fclose(f);
    }
    fs::resize_file(Downloads() / "veryl000.txt", changed.size());
    FetchByDoubleClick("verylongfileB.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(ReadLocal(Downloads() / "veryl000.txt"), changed);
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "veryl001.txt"), b_));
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
