// The Transfer line through the real window, against a slow test server, on
// the test's own clock: every reply takes 250 ms on it and a silence as long
// as the wait, so rates, times left and the summary are exact figures.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "dlghook.h"
#include "dlgtest.h"
#include "ui_fixture.h"
#include "virtual_time_hook.h"

namespace {

using namespace std::chrono_literals;
using V = std::vector<std::string>;

constexpr uint64_t kReplyMs = 250;

// The test's clock. While the server answers, a wait lasts in real time
// until its reply is there (in short slices, so that the interface handles
// its events and a server that has just fallen silent is noticed at once);
// on this clock it lasts kReplyMs. While the server is silent no reply can
// come: a wait costs a moment of real time and its whole length on this
// clock. The silence ends at a point of this clock: the wait that reaches
// liftAt after the silence began lets the server answer again.
class SlowLinkClock final : public NetBlockingHook {
public:
    SlowLinkClock(fspserve::Server& server, uint64_t liftAt) : server_(server), liftAt_(liftAt) {}

    std::function<void()> onWait;  // at the start of every wait

    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        if (onWait) onWait();
        for (int slice = 0; slice < 1000 && !server_.IsSilent(); ++slice) {
            const int32_t r = inner_.Wait(s, 10);
            if (r == 1) now_ += kReplyMs;
            if (r != 0) return r;
        }
        if (!silentSince_) silentSince_ = now_;
        const int32_t r = inner_.Wait(s, 2);  // the window's events still run
        if (r != 0) return r;
        now_ += timeoutMs;
        if (now_ - *silentSince_ >= liftAt_) {
            server_.SetSilent(false);
            silentSince_.reset();
        }
        return 0;
    }
    bool Lookup(const char* name, in_addr* addr) override { return inner_.Lookup(name, addr); }
    void Cancel() override { inner_.Cancel(); }
    uint64_t NowMs() override { return now_; }

private:
    NetBlockingHook& inner_ = DlgGetBlockingHook();
    fspserve::Server& server_;
    uint64_t liftAt_;
    uint64_t now_ = 0;
    std::optional<uint64_t> silentSince_;
};

class TransferLine : public uitest::UiFixture {
protected:
    // The line's texts as they change, observed at every wait.
    void Record(HWND h, SlowLinkClock& clock) {
        clock.onWait = [this, h] {
            const std::string now = uitest::ItemText(h, IDC_TRANSFER);
            if (seen_.empty() || seen_.back() != now) seen_.push_back(now);
            if (now.rfind("Not answering", 0) == 0) titleWhileSilent_ = uitest::WindowText(h);
        };
    }
    V seen_;
    std::string titleWhileSilent_;
};

// 40 blocks of 768 bytes, 3 KB a second: the rate and the time left each
// second; the server falls silent at the 21st block, and the line says so
// from the third second of the silence on, counting; when it answers again,
// the rate over the last seconds shows the gap; at the end, the command's
// whole bytes, time and rate. The title keeps its own texts throughout.
TEST_F(TransferLine, RateTimeLeftSilenceAndSummaryWhileASlowServerSends) {
    constexpr uint32_t kBlock = 768;
    WriteFile("slow.bin", uitest::PatternBytes(40 * kBlock, 7));
    HWND h = OpenBrowser();
    EXPECT_EQ(uitest::ItemText(h, IDC_TRANSFER), "");

    Server().SetReplyDelay(2ms);
    fspserve::Rule silence;
    silence.match.cmd = fspserve::CC_GET_FILE;
    silence.match.pos = 20 * kBlock;
    silence.match.times = 1;
    silence.action = fspserve::Action::Silence;
    Server().AddRule(silence);
    // Asked again 0.5, 1.25, 2.25, 4.25 and 8.25 s after it first left, the
    // block is answered the fifth time.
    SlowLinkClock clock(Server(), 8250);
    ScopedBlockingHook use(&clock);
    Record(h, clock);

    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "slow.bin"));
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    seen_.push_back(uitest::ItemText(h, IDC_TRANSFER));

    const V want = {
        "",
        "3.0 KB/s, 0:09 left",
        "3.0 KB/s, 0:08 left",
        "3.0 KB/s, 0:07 left",
        "3.0 KB/s, 0:06 left",
        "3.0 KB/s, 0:05 left",
        "Not answering, trying again (3 s)",
        "Not answering, trying again (4 s)",
        "Not answering, trying again (5 s)",
        "Not answering, trying again (6 s)",
        "Not answering, trying again (7 s)",
        "Not answering, trying again (8 s)",
        // 768 bytes in the 8.5 s since the last sample before the window.
        "90 B/s, 2:43 left",
    };
    ASSERT_GE(seen_.size(), want.size() + 1) << ::testing::PrintToString(seen_);
    EXPECT_EQ(V(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(want.size())), want)
        << ::testing::PrintToString(seen_);
    // Back to the rate, then the summary: 30 KB from the first request to
    // the empty last reply, 18.5 s.
    for (std::size_t i = want.size(); i + 1 < seen_.size(); ++i)
        EXPECT_NE(seen_[i].find(" left"), std::string::npos) << seen_[i];
    EXPECT_EQ(seen_.back(), "30.0 KB in 0:19, 1.6 KB/s");
    EXPECT_EQ(titleWhileSilent_, "'slow.bin'  50% (15K) 1/1");
    EXPECT_EQ(uitest::WindowText(h), "FSP Directory");
}

// A command's summary counts what it fetched, not what was there before:
// a resumed file adds only its rest, and a second file adds its own.
TEST_F(TransferLine, SummaryOfACommandCountsWhatItFetched) {
    WriteFile("a.bin", uitest::PatternBytes(8 * 768, 1));
    WriteFile("b.bin", uitest::PatternBytes(4 * 768, 2));
    HWND h = OpenBrowser();
    // The first half of a.bin is here already.
    {
        const std::string all = uitest::PatternBytes(8 * 768, 1);
        std::FILE* f = std::fopen((Downloads() / "a.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(all.data(), 1, 4 * 768, f);
        std::fclose(f);
    }
    SlowLinkClock clock(Server(), 0);
    ScopedBlockingHook use(&clock);
    SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, TRUE, uitest::FindItem(h, IDC_FILELIST, "a.bin"));
    SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, TRUE, uitest::FindItem(h, IDC_FILELIST, "b.bin"));
    SetFocus(GetDlgItem(h, IDC_FILELIST));
    dlgtest::Pump();
    uitest::ClickButton(h, IDC_FETCH);
    dlgtest::Pump();
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    // a.bin: its two end blocks compared, then 4 blocks and the empty end;
    // b.bin: 4 blocks and the empty end. 8 blocks, in 10 replies.
    EXPECT_EQ(uitest::ItemText(h, IDC_TRANSFER), "6.0 KB in 0:03, 2.4 KB/s");
}

// New Site, once a server is chosen, leaves nothing of the last one's
// details or transfers on show; cancelled, it changes nothing.
TEST_F(TransferLine, NewSiteClearsTheDetailsAndTheLine) {
    WriteFile("one.bin", uitest::PatternBytes(1000, 3));
    HWND h = OpenBrowser();
    SlowLinkClock clock(Server(), 0);
    ScopedBlockingHook use(&clock);
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "one.bin"));
    ASSERT_TRUE(WaitIdle());
    const std::string summary = uitest::ItemText(h, IDC_TRANSFER);
    ASSERT_EQ(summary, "1000 B in 0:01, 2.0 KB/s");  // two replies
    ASSERT_EQ(uitest::ItemText(h, IDC_FILENAME), "one.bin");
    const std::string details = uitest::ItemText(h, IDC_FILEDETAILS);
    ASSERT_FALSE(details.empty());

    CancelHostDialog();
    uitest::ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 2; }));  // the first host dialog, then this one
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(uitest::ItemText(h, IDC_FILENAME), "one.bin");
    EXPECT_EQ(uitest::ItemText(h, IDC_FILEDETAILS), details);
    EXPECT_EQ(uitest::ItemText(h, IDC_TRANSFER), summary);

    AnswerHostDialogWithServer();
    uitest::ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 3; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(uitest::ItemText(h, IDC_FILENAME), "");
    EXPECT_EQ(uitest::ItemText(h, IDC_FILEDETAILS), "");
    EXPECT_EQ(uitest::ItemText(h, IDC_TRANSFER), "");
    EXPECT_EQ(Files(), (V{"one.bin"}));
}

}  // namespace
