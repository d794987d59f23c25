// Cancel Transfer at full speed through the real window, on real time, with
// the test server's usual key hold: the next file starts at once (the key
// the server moved to is taken from the cancelled request's reply) and
// arrives whole.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "browser.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "ui_fixture.h"

using testsupport::ReadFile;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class CancelDuringTransfer : public uitest::UiFixture {};

// Until the reply to the request cancelled is on the browser's socket (the
// server answers every request here). A person reads the box for far longer
// than the server takes; waiting for it in the box keeps the tests from
// racing the server on a loaded machine.
void AwaitCancelledReply(const BROWSER_STATE& browser) {
    pollfd p{browser.sHost, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no reply to the cancelled request";
}

TEST_F(CancelDuringTransfer, NextFileStartsWithinTheKeyHoldAndArrivesWhole) {
    const std::string next = uitest::PatternBytes(100000, 2);
    WriteFile("big.bin", uitest::PatternBytes(4u << 20, 1));
    WriteFile("next.bin", next);
    Server().SetKeyHold(3000ms);
    HWND h = OpenBrowser();

    // Cancelled in the wait for the hundred-and-first block, which the server holds until then.
    WhenHeld(fspserve::CC_GET_FILE, "big.bin", 100 * 768, [h] { uitest::ClickButton(h, IDC_CANCELTRANSFER); });
    dlgtest::ExpectMessageBox("Unable to download 'big.bin'.", IDOK, [this] { AwaitCancelledReply(BrowserState()); });
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "big.bin"));
    ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 1; }, 20000));
    ASSERT_TRUE(WaitIdle());
    ASSERT_LT(std::filesystem::file_size(Downloads() / "big.bin"), 4u << 20);
    EXPECT_EQ(std::filesystem::file_size(Downloads() / "big.bin"), 100u * 768);

    // The first block of next.bin is on disk at the first wait after it.
    const auto local = Downloads() / "next.bin";
    Clock::time_point start{}, firstBlock{};
    OnEveryWait([&] {
        std::error_code ec;
        if (firstBlock == Clock::time_point{} && std::filesystem::file_size(local, ec) >= 768 && !ec)
            firstBlock = Clock::now();
    });
    start = Clock::now();
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "next.bin"));
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    ASSERT_NE(firstBlock, Clock::time_point{});
    RecordProperty("first_block_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(firstBlock - start).count()));
    // A next file held up by the old key shows as its first block asked again
    // after a wait; how long that takes is the benchmark's concern.
    int nFirstAsked = 0;
    for (const auto& q : Server().Log())
        if (q.cmd == fspserve::CC_GET_FILE && q.pos == 0 && q.path.find("next.bin") != std::string::npos) ++nFirstAsked;
    EXPECT_EQ(nFirstAsked, 1) << "the first block of next.bin was asked again";
    EXPECT_EQ(ReadFile(local), next);
    EXPECT_EQ(dlgtest::Boxes().size(), 1u);
    for (const auto& q : Server().Log()) EXPECT_NE(q.outcome, fspserve::Outcome::KeyIgnored) << q.index;
}

// The user takes a while to answer "continue?" after the cancel: however
// late the OK comes, the next file's first request carries the key the
// server moved to when it answered the cancelled request, so it is never
// ignored for the key hold. The box is answered on virtual time, while the
// server's hold runs on real time and is never over during the test.
TEST_F(CancelDuringTransfer, NextFileCarriesTheServersKeyHoweverLateTheBoxIsAnswered) {
    const std::string next = uitest::PatternBytes(20000, 2);
    WriteFile("big.bin", uitest::PatternBytes(4u << 20, 1));
    WriteFile("next.bin", next);
    Server().SetKeyHold(std::chrono::hours(1));
    HWND h = OpenBrowser();
    NetVirtualTimeHook& clock = UseVirtualTime();
    for (uint64_t lateMs : {100u, 1500u, 10000u}) {
        SCOPED_TRACE(std::to_string(lateMs) + " ms to the OK");
        std::filesystem::remove(Downloads() / "big.bin");
        std::filesystem::remove(Downloads() / "next.bin");
        Server().ClearLog();
        dlgtest::BeginScript();
        WhenHeld(fspserve::CC_GET_FILE, "big.bin", 20 * 768, [h] { uitest::ClickButton(h, IDC_CANCELTRANSFER); });
        dlgtest::ExpectMessageBox("Unable to download 'big.bin', continue?", IDOK, [this, &clock, lateMs] {
            AwaitCancelledReply(BrowserState());
            clock.Advance(lateMs);
        });
        SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, FALSE, -1);
        for (const char* name : {"big.bin", "next.bin"})
            SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, TRUE, uitest::FindItem(h, IDC_FILELIST, name));
        SetFocus(GetDlgItem(h, IDC_FILELIST));
        dlgtest::Pump();
        ASSERT_EQ(BrowserState().nLastList, IDC_FILELIST);
        uitest::ClickButton(h, IDC_FETCH);
        dlgtest::Pump();
        ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
        EXPECT_EQ(dlgtest::Boxes().size(), 1u);
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_LT(std::filesystem::file_size(Downloads() / "big.bin"), 4u << 20);
        EXPECT_EQ(std::filesystem::file_size(Downloads() / "big.bin"), 20u * 768);
        EXPECT_EQ(ReadFile(Downloads() / "next.bin"), next);
        std::size_t firstBlock = 0;
        for (const auto& q : Server().Log()) {
            EXPECT_NE(q.outcome, fspserve::Outcome::KeyIgnored) << q.index << " " << q.path << " @" << q.pos;
            if (q.path == "next.bin" && q.pos == 0) ++firstBlock;
        }
        EXPECT_EQ(firstBlock, 1u);  // sent once, with the right key
    }
}

}  // namespace
