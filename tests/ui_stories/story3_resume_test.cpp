// Story 3: the user starts a large download, cancels it, closes Keldar; starts
// Keldar again and fetches the same file with append on: the download
// resumes where it stopped and ends byte-identical.
#include <algorithm>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

constexpr std::size_t kSize = 1 << 20;
const std::string kRemote = "large_archive.bin";
const std::string kLocal = "large_ar.bin";  // its 8.3 name
// The cancel comes at the first block at or past 30 %: the server holds the
// request for it until the Cancel has been clicked.
constexpr std::size_t kCancelAt = (kSize * 3 / 10 + 767) / 768 * 768;

TEST_F(StoryTest, Story3CancelCloseAndResume) {
    Serve(kRemote, PatternBytes(kSize, 21), 1700000000);
    Serve("README", PatternBytes(300, 22), 1700000000);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    WriteHostList({{"Demo", "127.0.0.1", std::to_string(Port())}});
    const auto connect = [this] {
        WhenModal("Connect to...", [](HWND h) {
            EXPECT_EQ(ComboSelection(h, IDC_SITES), "Demo");
            Click(h, IDOK);
        });
    };

    // First run: the download is cancelled part way, then Keldar is closed.
    Control("hold-file " + std::to_string(kCancelAt) + " " + kRemote);
    connect();
    HWND first = nullptr;
    bool cancelled = false;
    std::uintmax_t partial = 0;
    int rc = RunKeldar([&](HWND h) {
        first = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(Checked(h, IDC_APPEND)) << "append is on at start";
        EXPECT_FALSE(Checked(h, IDC_PROMPT));
        DuringWait([&] { return Fspserve().HeldCount() > 0; },
                   [&] {
                       EXPECT_EQ(LocalSize(kLocal), kCancelAt);
                       EXPECT_TRUE(ItemEnabled(h, IDC_CANCELTRANSFER));
                       Click(h, IDC_CANCELTRANSFER);
                       cancelled = true;
                       Control("release");
                   });
        dlgtest::ExpectMessageBox("Unable to download '" + kLocal + "'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, kRemote);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(cancelled) << "the download ended before it could be cancelled";
        partial = LocalSize(kLocal);
        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);
    ASSERT_TRUE(cancelled);
    EXPECT_GE(partial, kSize * 3 / 10);
    EXPECT_EQ(partial, kCancelAt);
    ASSERT_LT(partial, kSize) << "the cancel did not stop the download";
    EXPECT_EQ(partial % 768, 0u) << "a partial block was written";
    EXPECT_TRUE(Local(kLocal) == Served(kRemote).substr(0, partial)) << "the partial file is not the file's start";
    std::string missing;
    const V firstTitles = Titles(first);
    EXPECT_TRUE(
        InOrder(firstTitles,
                {"Fetching file...", ProgressTitle(kLocal, 0, kSize, 1, 1), "Cancelling Transfer...", "FSP Directory"},
                &missing))
        << "missing '" << missing << "' in the first run's titles";
    // The last progress shown is what the partial file holds.
    const auto lastProgress = std::find_if(firstTitles.rbegin(), firstTitles.rend(),
                                           [](const std::string& t) { return t.rfind("'" + kLocal + "'", 0) == 0; });
    ASSERT_NE(lastProgress, firstTitles.rend());
    EXPECT_EQ(*lastProgress, ProgressTitle(kLocal, partial, kSize, 1, 1));

    // Second run: the same file, append on, continues the partial one.
    connect();
    HWND second = nullptr;
    rc = RunKeldar([&](HWND h) {
        second = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(Checked(h, IDC_APPEND));
        DoubleClickItem(h, IDC_FILELIST, kRemote);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(SelectedCount(h, IDC_FILELIST), 0);
        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(LocalNames(), (V{kLocal})) << "the resumed download went to another file";
    EXPECT_EQ(LocalSize(kLocal), kSize);
    EXPECT_TRUE(Local(kLocal) == Served(kRemote)) << "the resumed file differs from the server's";
    // The first block of the second run lands behind the partial file.
    const V secondTitles = Titles(second);
    const auto init = std::find(secondTitles.begin(), secondTitles.end(), ProgressTitle(kLocal, 0, kSize, 1, 1));
    ASSERT_NE(init, secondTitles.end()) << Joined(secondTitles);
    ASSERT_NE(init + 1, secondTitles.end());
    EXPECT_EQ(*(init + 1), ProgressTitle(kLocal, partial + 768, kSize, 1, 1));
    EXPECT_EQ(secondTitles.back(), "FSP Directory");
    EXPECT_TRUE(InOrder(secondTitles, {ProgressTitle(kLocal, kSize, kSize, 1, 1), "FSP Directory"}, &missing))
        << "missing '" << missing << "'";

    // One box only: the cancelled download's.
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_EQ(dlgtest::Boxes()[0].caption, "Keldar");
    EXPECT_EQ(dlgtest::Boxes()[0].owner, first);
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_ICONEXCLAMATION | MB_OKCANCEL});
}

}  // namespace
}  // namespace story
