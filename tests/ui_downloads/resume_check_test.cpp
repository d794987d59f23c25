// Downloads and the resume check through the real window against servers
// that choose their own replies: one silent past position 0, one that sends
// a byte a reply, one whose file is far larger than it was listed; and local
// files the check must refuse or may continue.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "fsp.h"
#include "fspserve.h"
#include "keldar.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

class ResumeCheck : public DoubleClickFetch {
protected:
    void Serve(const std::string& name, const std::string& data) {
        served_ = data;
        WriteFile(name, data);
    }
    std::size_t SentAt(const std::string& path, uint32_t pos) const {
        std::size_t n = 0;
        for (const auto& r : Server().Log()) n += r.cmd == fspserve::CC_GET_FILE && r.path == path && r.pos == pos;
        return n;
    }
    std::string served_;
};

// The server answers position 0 and then nothing for nine requests: the
// check's request for the block ending the partial copy is given up as a
// first request is, and the time-out prompt asks. Retry asks again and the
// copy is continued; Cancel leaves the copy as it is and fetches the file
// whole under a new name, as when the check finds the copy different.
TEST_F(ResumeCheck, ServerSilentPastPositionZeroBringsTheTimeoutPrompt) {
    Serve("README", uitest::PatternBytes(3000, 61));
    OpenBrowser();
    UseVirtualTime();
    for (const int answer : {IDRETRY, IDCANCEL}) {
        SCOPED_TRACE(answer == IDRETRY ? "Retry" : "Cancel");
        for (const auto& f : fs::directory_iterator(Downloads())) fs::remove(f.path());
        WriteLocal(Downloads() / "README", served_.substr(0, 2000));
        Server().ClearRules();
        Server().ClearLog();
        fspserve::Rule silent;
        silent.match.cmd = fspserve::CC_GET_FILE;
        silent.match.fromPos = 1;
        silent.match.times = 9;
        silent.action = fspserve::Action::DropRequest;
        Server().AddRule(silent);
        const std::size_t nBoxes = dlgtest::Boxes().size();
        dlgtest::ExpectMessageBox("A timeout has occured whilst receiving 'README'", answer);
        FetchByDoubleClick("README");
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_EQ(SentAt("README", 2000 - 768), answer == IDRETRY ? 10u : 9u);
        if (answer == IDRETRY) {
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "README"), served_));
            EXPECT_EQ(LocalNames(), std::set<std::string>{"README"});
        } else {
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "README"), served_.substr(0, 2000)));
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "READM000"), served_));
        }
        EXPECT_EQ(dlgtest::Boxes().size(), nBoxes + 1);  // the prompt alone: no failure box
    }
}

// A server that sends one byte a reply cannot make a file of the user's own
// notes, of the listed size and with the same first and last byte, pass for
// the remote file: a whole block is compared at each end, and the download
// goes to a new name, the notes left as they are.
TEST_F(ResumeCheck, OneByteRepliesStillCompareAWholeBlock) {
    Serve("notes.txt", uitest::PatternBytes(1000, 62));
    std::string notes(served_.size(), 'n');
    notes.front() = served_.front();
    notes.back() = served_.back();
    WriteLocal(Downloads() / "notes.txt", notes);
    Server().SetFileBlockOverride(1);
    OpenBrowser();
    FetchByDoubleClick("notes.txt");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(ReadLocal(Downloads() / "notes.txt"), notes);
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "notes000.txt"), served_));
}

// The download folder is shared (mode 1777, as the temporary folder is),
// and another user has planted tool.sh there: the remote file with 19 bytes
// of its middle replaced, or an empty file. With append on the planted file
// is taken, never continued: the download goes to a new name, whole, and
// the planted file stays as it is. Picked in the "Save File As..." dialog,
// it is refused with a message, as a link is, and the dialog asks again.
TEST_F(ResumeCheck, AnotherUsersFileInASharedFolderIsNeverContinued) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    Serve("tool.sh", uitest::PatternBytes(3000, 63));
    std::string forged = served_;
    for (std::size_t i = 1500; i < 1519; ++i) forged[i] = '#';
    ASSERT_EQ(::chmod(Downloads().c_str(), 01777), 0);
    const fs::path planted = Downloads() / "tool.sh";
    OpenBrowser();
    for (const std::string& contents : {forged, std::string()}) {
        SCOPED_TRACE(contents.empty() ? "empty" : "forged");
        for (const auto& f : fs::directory_iterator(Downloads())) fs::remove(f.path());
        WriteLocal(planted, contents);
        ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
        ASSERT_EQ(::chown(planted.c_str(), 4242, 4242), 0);
        FetchByDoubleClick("tool.sh");
        EXPECT_TRUE(dlgtest::Boxes().empty());
        EXPECT_EQ(ReadLocal(planted), contents);
        EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "tool000.sh"), served_));
        struct stat st {};
        ASSERT_EQ(::stat(planted.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4242u);
    }

    uitest::ClickButton(Browser(), IDC_PROMPT);
    const std::string path = fs::current_path().string() + "/tool.sh";
    dlgtest::ExpectSaveFile("tool.sh");
    dlgtest::ExpectMessageBox(
        "'" + path + "' belongs to another user or has other names: Keldar saves only to files of your own.", IDOK);
    dlgtest::ExpectSaveFile(std::nullopt);
    dlgtest::ExpectMessageBox("Unable to download '" + path + "'.", IDOK);  // the name last picked
    FetchByDoubleClick("tool.sh");
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_EQ(ReadLocal(planted), "");
}

// A partial copy keeps the record of the server and listing it came from.
// Fetched again after the remote file grew, or from the site at another
// address or port, it is judged by its contents, as a file without a record
// is: its true start is continued under its own name (nothing left behind),
// and its record then names the server and listing it came from now.
TEST_F(ResumeCheck, ACopyWhoseRemoteFileGrewOrWhoseSiteMovedIsContinued) {
    const std::string whole = uitest::PatternBytes(5000, 64);
    Serve("grown.bin", whole);
    OpenBrowser();
    sockaddr_in moved = BrowserState().saHost;
    moved.sin_port = htons(static_cast<uint16_t>(ntohs(moved.sin_port) + 1));
    const struct {
        const char* what;
        const sockaddr_in* from;
        uint32_t listed;
        std::string local;
        bool continued;
    } cases[] = {
        {"listed smaller before the remote file grew", &BrowserState().saHost, 3000, whole.substr(0, 3000), true},
        {"fetched from the site at another port", &moved, 5000, whole.substr(0, 2500), true},
        {"from another port, but not the start", &moved, 5000, "x" + whole.substr(1, 2499), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& f : fs::directory_iterator(Downloads())) fs::remove(f.path());
        const fs::path local = Downloads() / "grown.bin";
        WriteLocal(local, c.local);
        const int fd = ::open(local.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(FSP_SetLocalSource(fd, c.from, "/grown.bin", c.listed));
        ::close(fd);
        FetchByDoubleClick("grown.bin");
        EXPECT_TRUE(dlgtest::Boxes().empty());
        if (c.continued) {
            EXPECT_TRUE(SameBytes(ReadLocal(local), whole));
            EXPECT_EQ(LocalNames(), std::set<std::string>{"grown.bin"});
        } else {
            EXPECT_EQ(ReadLocal(local), c.local);
            EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "grown000.bin"), whole));
        }
        const fs::path copy = c.continued ? local : Downloads() / "grown000.bin";
        const int rd = ::open(copy.c_str(), O_RDONLY);
        ASSERT_GE(rd, 0);
        EXPECT_EQ(FSP_GetLocalSource(rd, &BrowserState().saHost, "/grown.bin", 5000), FspLocalSource::Same);
        ::close(rd);
    }
}

// A log listed as empty that is really 16 MiB and more (written while it
// was listed): at the bound an empty listing gives, its directory is listed
// again, and the download goes on to the file's real end.
TEST_F(ResumeCheck, AFileListedSmallThatIsLargeArrivesWhole) {
    Serve("app.log", uitest::PatternBytes(FSP_GROWTH_ROOM + 5000, 65));
    Server().SetMaxBlock(8192);
    Server().SetListedSize("/app.log", 0, 1);
    DlgSetProfileFolderName(szConfigFolder);
    fs::create_directories(Config() / szConfigFolder);
    std::ofstream(Config() / szConfigFolder / "KELDAR.INI")
        << "[Host List]\nLogs=\n[Logs]\nHostIP=127.0.0.1\nPort=" << Server().Port() << "\nBlockSize=8192\n";
    OpenBrowserAtFirstSite();
    DIR_ENTRY* e = DL_GetEntryPtr(BrowserState().dlpCurrent, "app.log");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwSize, 0u);  // as listed
    const int i = uitest::FindItem(Browser(), IDC_FILELIST, "app.log");
    ASSERT_GE(i, 0);
    uitest::DoubleClickItem(Browser(), IDC_FILELIST, i);
    ASSERT_TRUE(WaitIdle("FSP Directory", 120000));
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "app.log"), served_));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 2u);  // the browser's listing, then the one at the bound
}

}  // namespace
