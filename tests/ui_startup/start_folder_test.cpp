// The download folder the browser starts with: the one the command line
// entered, by the path it was given (a link stays a link), or the current
// folder by its own path.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <optional>
#include <string>

#include "browser.h"
#include "dlg_fixture.h"
#include "downloadfolder.h"
#include "keldar.h"
#include "sandbox.h"

using namespace dlgfix;

namespace {

namespace fs = std::filesystem;

std::string Here() {
    char szBuf[PATH_MAX];
    return ::getcwd(szBuf, sizeof szBuf) ? szBuf : "";
}

// Puts PWD back as the test found it.
class SavedPwd {
public:
    SavedPwd() {
        if (const char* szPwd = std::getenv("PWD")) old_ = szPwd;
    }
    ~SavedPwd() {
        if (old_) {
            ::setenv("PWD", old_->c_str(), 1);
        } else {
            ::unsetenv("PWD");
        }
    }
    SavedPwd(const SavedPwd&) = delete;
    SavedPwd& operator=(const SavedPwd&) = delete;

private:
    std::optional<std::string> old_;
};

class StartFolder : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterKeldarResources();
        fs::create_directory(box_ / "real");
        fs::create_directory(box_ / "other");
        fs::create_directory_symlink("real", box_ / "link");
    }
    // The folder a browser created now holds.
    std::string Started() {
        BROWSER_STATE browser;
        HWND h = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                   reinterpret_cast<LPARAM>(&browser));
        EXPECT_NE(h, nullptr);
        std::string szFolder = browser.szDownloadFolder;
        DestroyWindow(h);  // before the host dialog it posted itself comes up
        ResetBrowserState(browser);
        return szFolder;
    }
    testsupport::Sandbox box_{"start-folder"};
    SavedPwd pwd_;
};

TEST_F(StartFolder, AFolderEnteredByALinkIsKeptByTheLinkAndFollowsIt) {
    testsupport::CurrentFolder in(box_.Path());
    std::string szProblem;
    ASSERT_TRUE(EnterDownloadFolder("link", &szProblem)) << szProblem;
    EXPECT_EQ(Here(), (box_ / "real").string());
    const std::string szKept = Started();
    EXPECT_EQ(szKept, (box_ / "link").string());

    // The link now leads elsewhere: the next file goes where it leads.
    fs::remove(box_ / "link");
    fs::create_directory_symlink("other", box_ / "link");
    EXPECT_TRUE(ReenterDownloadFolder(szKept));
    EXPECT_EQ(Here(), (box_ / "other").string());
    EXPECT_FALSE(DownloadFolderGone(szKept));
    fs::remove(box_ / "link");
    EXPECT_TRUE(DownloadFolderGone(szKept));
    EXPECT_FALSE(ReenterDownloadFolder(szKept));
}

TEST_F(StartFolder, OtherwiseTheCurrentFolderIsKeptByItsOwnPath) {
    const struct {
        const char* what;
        std::string pwd;  // PWD before; empty: unset
        bool noneChosen;  // the command line chose no folder
        fs::path from;    // the current folder then
    } cases[] = {
        // From a shell that entered it through the link.
        {"no folder chosen", (box_ / "link").string(), true, box_ / "real"},
        // The folder entered is not the current one any more.
        {"PWD names another folder", (box_ / "link").string(), false, box_.Path()},
        {"a relative PWD", "link", false, box_ / "real"},
        {"no PWD", "", false, box_ / "other"},
    };
    for (const auto& c : cases) {
        testsupport::CurrentFolder in(c.from);
        if (c.pwd.empty()) {
            ::unsetenv("PWD");
        } else {
            ::setenv("PWD", c.pwd.c_str(), 1);
        }
        if (c.noneChosen) DownloadIntoCurrentFolder();
        EXPECT_EQ(Started(), c.from.string()) << c.what;
    }
}

TEST_F(StartFolder, TheSaveAsFolderMovesTheKeptOne) {
    const struct {
        const char* what;
        const char* file;
        std::string folder;
    } cases[] = {
        {"a bare name", "a.txt", "/dl/link"},
        {"a relative path", "sub/a.txt", "/dl/link/sub"},
        {"an absolute path", "/srv/x/a.txt", "/srv/x"},
        {"in the root", "/a.txt", "/"},
        {"no name", nullptr, "/dl/link"},
    };
    for (const auto& c : cases) {
        std::string szFolder = "/dl/link";
        FollowSaveFolder(szFolder, c.file);
        EXPECT_EQ(szFolder, c.folder) << c.what;
    }
}

}  // namespace
