// Story 4: the server is silent when a listing starts: the time-out prompt
// comes, and Retry once the server is back completes the listing. Then the
// server falls silent in the middle of a download: the transfer waits, Cancel
// Transfer stops it at once, and the partial file is resumed byte-identical.
// All on virtual time: the silences cost no real waiting.
#include <QElapsedTimer>

#include <optional>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

constexpr std::size_t kManual = 200 * 1024;
constexpr uint64_t kBeforeSilence = 20;  // replies before the server falls silent
constexpr uint64_t kGot = kBeforeSilence * 768;
const std::string kTimeoutText = "A timeout has occured whilst receiving the directory";
const std::string kFailText = "Unable to download 'manual.pdf'.";

TEST_F(StoryTest, Story4SilentServer) {
    Serve("docs/manual.pdf", PatternBytes(kManual, 31), 1700000000);
    Serve("docs/guide.txt", PatternBytes(3000, 32), 1700000000);
    Serve("README", PatternBytes(300, 33), 1700000000);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    WriteHostList({{"Demo", "127.0.0.1", std::to_string(Port())}});
    WhenModal("Connect to...", [](HWND h) { Click(h, IDOK); });

    HWND hBrowser = nullptr;
    QElapsedTimer clock;
    clock.start();
    const int rc = RunKeldar([&](HWND h) {
        hBrowser = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";

        // --- The listing starts into silence.
        Control("silent");
        const uint64_t v0 = VirtualTime().NowMs();
        const qint64 r0 = clock.elapsed();
        bool prompted = false;
        dlgtest::ExpectMessageBox(kTimeoutText, IDRETRY, [&] {
            prompted = true;
            EXPECT_EQ(WindowText(h), "Fetching '/docs'...");
            EXPECT_TRUE(ItemEnabled(h, IDC_CANCELTRANSFER));
            EXPECT_FALSE(ItemEnabled(h, IDC_REFRESH));
            // Six transmissions and their growing waits, given up on virtual time.
            EXPECT_GE(VirtualTime().NowMs() - v0, 16250u);
            Control("resume");
        });
        DoubleClickItem(h, IDC_DIRLIST, "docs");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_TRUE(prompted);
        // The real time it took is a figure, not a check: the schedule ran
        // on the virtual clock (above), whatever the machine's load.
        RecordProperty("listing_silence_real_ms", std::to_string(clock.elapsed() - r0));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/docs");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", ".."}));
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"guide.txt", "manual.pdf"}));

        // --- The server falls silent in the middle of a download.
        Control("silent-after " + std::to_string(kBeforeSilence));
        std::optional<uint64_t> silentSince;
        std::string titleWhileSilent;
        bool cancelled = false;
        uint64_t vClick = 0, vEnd = 0;
        qint64 rClick = 0, rEnd = 0;
        DuringWait(
            [&] {
                if (LocalSize("manual.pdf") != kGot) return false;
                if (!silentSince) silentSince = VirtualTime().NowMs();
                return VirtualTime().NowMs() - *silentSince >= 60000;  // a minute of silence, waited through
            },
            [&] {
                titleWhileSilent = WindowText(h);
                vClick = VirtualTime().NowMs();
                rClick = clock.elapsed();
                Click(h, IDC_CANCELTRANSFER);
                cancelled = true;
            });
        dlgtest::ExpectMessageBox(kFailText, IDOK, [&] {
            vEnd = VirtualTime().NowMs();
            rEnd = clock.elapsed();
        });
        // A cancel that does not end the wait leaves the transfer waiting for
        // ever: give up on it after ten virtual minutes.
        DuringWait([&] { return cancelled && !vEnd && VirtualTime().NowMs() - vClick > 600000; },
                   [&] {
                       ADD_FAILURE() << "Cancel Transfer did not stop the transfer: still waiting 10 minutes later";
                       SendMessage(h, WM_CLOSE, 0, 0);
                   });
        const std::size_t before = TitleCount(h);
        DoubleClickItem(h, IDC_FILELIST, "manual.pdf");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        ASSERT_TRUE(cancelled) << "the transfer did not wait for the silent server";
        EXPECT_EQ(titleWhileSilent, ProgressTitle("manual.pdf", kGot, kManual, 1, 1));
        ASSERT_NE(vEnd, 0u) << "no failure message after the cancel";
        EXPECT_LT(vEnd - vClick, 1000u) << "the cancel waited out a time-out (virtual ms)";
        RecordProperty("cancel_virtual_ms", std::to_string(vEnd - vClick));
        RecordProperty("cancel_real_ms", std::to_string(rEnd - rClick));
        RecordProperty("silence_virtual_ms", std::to_string(vClick - *silentSince));
        EXPECT_EQ(LocalSize("manual.pdf"), kGot);
        EXPECT_TRUE(Local("manual.pdf") == Served("docs/manual.pdf").substr(0, kGot));
        const V all = Titles(h);
        const V during(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        std::string missing;
        EXPECT_TRUE(InOrder(during, {titleWhileSilent, "Cancelling Transfer...", "FSP Directory"}, &missing))
            << "missing '" << missing << "' in " << Joined(during);

        // --- The server is back: the partial file is continued.
        Control("resume");
        const std::size_t again = TitleCount(h);
        DoubleClickItem(h, IDC_FILELIST, "manual.pdf");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        const V allNow = Titles(h);
        const V resumed(allNow.begin() + static_cast<std::ptrdiff_t>(again), allNow.end());
        EXPECT_TRUE(InOrder(
            resumed,
            {ProgressTitle("manual.pdf", 0, kManual, 1, 1), ProgressTitle("manual.pdf", kGot + 768, kManual, 1, 1),
             ProgressTitle("manual.pdf", kManual, kManual, 1, 1), "FSP Directory"},
            &missing))
            << "missing '" << missing << "' in " << Joined(resumed);
        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(LocalNames(), (V{"manual.pdf"}));
    EXPECT_TRUE(Local("manual.pdf") == Served("docs/manual.pdf")) << "the resumed file differs";

    ASSERT_EQ(dlgtest::Boxes().size(), 2u);
    const auto& prompt = dlgtest::Boxes()[0];
    EXPECT_EQ(prompt.text, kTimeoutText);
    EXPECT_EQ(prompt.caption, "Keldar");
    EXPECT_EQ(prompt.owner, nullptr);
    EXPECT_EQ(prompt.type, UINT{MB_RETRYCANCEL | MB_ICONSTOP});
    const auto& fail = dlgtest::Boxes()[1];
    EXPECT_EQ(fail.text, kFailText);
    EXPECT_EQ(fail.owner, hBrowser);
    EXPECT_EQ(fail.type, UINT{MB_ICONEXCLAMATION | MB_OKCANCEL});
}

}  // namespace
}  // namespace story
