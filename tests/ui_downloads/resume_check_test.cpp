// The resume check through the real window against servers that choose
// their own replies: one silent past position 0, one that sends a byte a
// reply; and local files the check must refuse or may continue.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "fspserve.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;

namespace {

class ResumeCheck : public uitest::UiFixture {
protected:
    void Serve(const std::string& name, const std::string& data) {
        served_ = data;
        WriteFile(name, data);
    }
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
    std::size_t SentAt(const std::string& path, uint32_t pos) const {
        std::size_t n = 0;
        for (const auto& r : Server().Log()) n += r.cmd == fspserve::CC_GET_FILE && r.path == path && r.pos == pos;
        return n;
    }
    std::string served_;
};

// The server answers position 0 and then nothing for six requests: the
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
        silent.match.times = 6;
        silent.action = fspserve::Action::DropRequest;
        Server().AddRule(silent);
        const std::size_t nBoxes = dlgtest::Boxes().size();
        dlgtest::ExpectMessageBox("A timeout has occured whilst receiving 'README'", answer);
        FetchByDoubleClick("README");
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_EQ(SentAt("README", 2000 - 768), answer == IDRETRY ? 7u : 6u);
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

}  // namespace
