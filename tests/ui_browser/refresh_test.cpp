// Refresh of a subdirectory through the real window: the listing on show is
// replaced only by one that has arrived; a refresh that fails leaves it
// current and usable.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "ui_fixture.h"

namespace {

using uitest::ClickButton;
using uitest::ItemText;
using uitest::WindowText;

enum class Failure { ServerError, TimeOutCancelled, CancelTransfer };

std::string FailureName(const ::testing::TestParamInfo<Failure>& info) {
    static const char* const names[] = {"ServerError", "TimeOutCancelled", "CancelTransfer"};
    return names[static_cast<int>(info.param)];
}

class FailedRefresh : public uitest::UiFixture, public ::testing::WithParamInterface<Failure> {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        WriteFile("pub/ls-lR", "listing");
        WriteFile("pub/src/main.c", "int main;");
        MakeDir("pub/doc");
    }
    void Open(const std::string& item) {
        OpenDirItem(item);
        ASSERT_TRUE(WaitIdle()) << "after opening " << item << ": " << WindowText(Browser());
    }
    // Makes the next listing request for /pub fail the way the test asks.
    void ArrangeFailure() {
        HWND h = Browser();
        switch (GetParam()) {
            case Failure::ServerError: {
                fspserve::Rule r;
                r.match.cmd = fspserve::CC_GET_DIR;
                r.match.path = "pub";
                r.action = fspserve::Action::Error;
                Server().AddRule(r);
                break;
            }
            case Failure::TimeOutCancelled:
                UseVirtualTime();
                Server().SetSilent(true);
                dlgtest::ExpectMessageBox("A timeout has occured whilst receiving the directory", IDCANCEL);
                break;
            case Failure::CancelTransfer: {
                // Each unanswered wait lasts 250 ms of real time: the Cancel,
                // from the event loop, lands long before the request is given
                // up after six tries, however loaded the machine.
                UseVirtualTime(250);
                Server().SetSilent(true);
                const std::size_t before = CountRequests(fspserve::CC_GET_DIR, "pub");
                DuringWait([this, before] { return CountRequests(fspserve::CC_GET_DIR, "pub") > before; },
                           [h] { ClickButton(h, IDC_CANCELTRANSFER); });
                break;
            }
        }
        dlgtest::ExpectMessageBox("Error receiving directory '/pub'", IDOK);
    }
    void Recover() {
        Server().ClearRules();
        Server().SetSilent(false);
    }
};

TEST_P(FailedRefresh, KeepsThePreviousListingCurrentAndUsable) {
    HWND h = OpenBrowser();
    Open("pub");
    Open("src");
    Open("..");
    const DIR_LIST_PTR shown = BrowserState().dlpCurrent;
    const auto dirs = Dirs();
    const auto files = Files();
    ASSERT_EQ(dirs, (std::vector<std::string>{".", "..", "doc", "src ->"}));

    ArrangeFailure();
    const std::size_t boxesWanted = GetParam() == Failure::TimeOutCancelled ? 2 : 1;
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitFor([&] { return dlgtest::Boxes().size() == boxesWanted; }, 20000));
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    ASSERT_TRUE(dlgtest::Unexpected().empty()) << dlgtest::Unexpected()[0];
    EXPECT_EQ(dlgtest::Boxes().back().owner, h);
    Recover();

    // The same listing, still the current one, with what was fetched below it.
    EXPECT_EQ(BrowserState().dlpCurrent, shown);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), dirs);
    EXPECT_EQ(Files(), files);

    // Its items lead on: the details, the fetched subdirectory without a
    // request, "..", and a file download.
    SelectDirItem("doc");
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "doc");
    Open("src ->");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub/src");
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "pub/src"), 1u);
    EXPECT_EQ(Files(), (std::vector<std::string>{"main.c"}));
    Open("..");
    EXPECT_EQ(BrowserState().dlpCurrent, shown);
    Open("..");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    EXPECT_NE(uitest::FindItem(h, IDC_DIRLIST, "pub ->"), -1);
    Open("pub ->");
    EXPECT_EQ(BrowserState().dlpCurrent, shown);

    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "ls-lR"));
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    bool downloaded = false;
    for (const auto& f : std::filesystem::directory_iterator(Downloads()))
        if (testsupport::ReadFile(f.path()) == "listing") downloaded = true;
    EXPECT_TRUE(downloaded);

    // And a refresh that succeeds replaces it.
    const std::size_t fetches = CountRequests(fspserve::CC_GET_DIR, "pub");
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitFor([&] { return CountRequests(fspserve::CC_GET_DIR, "pub") > fetches; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(BrowserState().dlpCurrent, nullptr);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src"}));  // what was below went with it
    EXPECT_EQ(dlgtest::Boxes().size(), boxesWanted);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailedRefresh,
                         ::testing::Values(Failure::ServerError, Failure::TimeOutCancelled, Failure::CancelTransfer),
                         FailureName);

}  // namespace
