// The download folder is held by its path: one removed while Keldar runs is
// said so for each file that cannot go there, and one made again at the
// same path is used. Through the real window, against the in-process server.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser.h"
#include "debug_capture.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "fspserve.h"
#include "ui_fixture.h"

namespace {

namespace fs = std::filesystem;

class DownloadFolderTest : public uitest::UiFixture {
protected:
    void Serve(const std::string& name, std::size_t size, unsigned seed) {
        served_[name] = PatternBytes(size, seed);
        WriteFile(name, served_[name]);
    }
    // Click on the first, Ctrl+click on the others, then "&Fetch File(s)".
    void Fetch(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i)
            SelectFileItem(names[i], i ? Qt::ControlModifier : Qt::NoModifier);
        uitest::ClickButton(Browser(), IDC_FETCH);
        dlgtest::Pump();
        ASSERT_TRUE(WaitIdle()) << "title " << uitest::WindowText(Browser());
        EXPECT_EQ(dlgtest::PendingExpectations(), std::vector<std::string>{});
    }
    std::size_t FileRequests(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : Server().Log()) n += r.cmd == fspserve::CC_GET_FILE && r.path == path;
        return n;
    }
    std::string Gone(const std::string& local) const {
        return "INTERACT_DLG: Unable to download '" + local + "', the download folder '" + Downloads().string() +
               "' is gone!\n";
    }
    std::map<std::string, std::string> served_;
    DebugCapture debug_;
};

TEST_F(DownloadFolderTest, AFolderGoneIsSaidSoAndOneMadeAgainIsUsed) {
    Serve("a.txt", 1000, 1);
    Serve("b.txt", 10, 2);
    OpenBrowser();
    fs::remove_all(Downloads());

    // Nothing is asked of the server for a file that has nowhere to go.
    dlgtest::ExpectMessageBox("Unable to download 'a.txt': the download folder is gone, continue?", IDOK);
    dlgtest::ExpectMessageBox("Unable to download 'b.txt': the download folder is gone.", IDOK);
    Fetch({"a.txt", "b.txt"});
    EXPECT_EQ(FileRequests("a.txt") + FileRequests("b.txt"), 0u);
    EXPECT_EQ(debug_.Count(Gone("a.txt")), 1u);
    EXPECT_EQ(debug_.Count(Gone("b.txt")), 1u);
    EXPECT_FALSE(fs::exists(Downloads()));

    // Made again at the same path: the next fetch goes into it.
    fs::create_directory(Downloads());
    Fetch({"a.txt", "b.txt"});
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "a.txt"), served_["a.txt"]));
    EXPECT_TRUE(SameBytes(ReadLocal(Downloads() / "b.txt"), served_["b.txt"]));
}

// Removed while a file is on its way: that file fails saying why, and the
// next one is not fetched.
TEST_F(DownloadFolderTest, AFolderRemovedDuringATransferFailsThatFileAndTheRest) {
    Serve("big.bin", 3000, 3);
    Serve("next.bin", 10, 4);
    OpenBrowser();
    const int actionsBefore = ActionsRun();
    // The second block is held until the folder has gone.
    WhenHeld(fspserve::CC_GET_FILE, "big.bin", 768, [&] { fs::remove_all(Downloads()); });
    dlgtest::ExpectMessageBox("Unable to download 'big.bin': the download folder is gone, continue?", IDOK);
    dlgtest::ExpectMessageBox("Unable to download 'next.bin': the download folder is gone.", IDOK);
    Fetch({"big.bin", "next.bin"});
    EXPECT_EQ(ActionsRun(), actionsBefore + 1);
    EXPECT_EQ(FileRequests("next.bin"), 0u);
    EXPECT_EQ(debug_.Count(Gone("big.bin")), 1u);
    fs::create_directory(Downloads());  // for the fixture to remove
}

}  // namespace
