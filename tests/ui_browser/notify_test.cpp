// The progress callbacks, through the real browser window's title and the
// scripted message boxes; no connection is made.
#include <string>
#include <vector>

#include "browser.h"
#include "dlgtest.h"
#include "fsp.h"
#include "ui_fixture.h"

namespace {

using uitest::WindowText;

class NotifyTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        h_ = CreateBrowser(false);
        ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 1; }));
        dlgtest::Pump();
        BrowserState().hWndDownload = h_;
        BrowserState().wFileNum = BrowserState().wMaxFiles = 1;
    }
    void TearDown() override {
        ResetBrowserState(BrowserState());  // clears a bClosing set by the test, so the browser closes as usual
        UiFixture::TearDown();
    }
    int16_t File(uint16_t code, const char* name, uint32_t pos, uint32_t size) {
        return MyGetFileNotify(BrowserState(), code, name, pos, size);
    }
    HWND h_ = nullptr;
};

struct TitleStep {
    uint16_t code;
    const char* file;
    uint32_t pos, size;
    uint16_t num, max;
    const char* title;  // nullptr: the title is left as it was
};

TEST_F(NotifyTest, ProgressTitleByCode) {
    const TitleStep steps[] = {
        {NOTIFY_INIT, "README", 0, 0, 1, 3, "'README'   0% (0K) 1/3"},
        {NOTIFY_UPDATE, "README", 12288, 27000, 1, 3, "'README'  45% (12K) 1/3"},
        {NOTIFY_UPDATE, "README", 27000, 27000, 1, 3, "'README' 100% (26K) 1/3"},
        {NOTIFY_DONE, "README", 0, 0, 1, 3, nullptr},
        // A listed size of 0: always 0%, the kilobytes still grow.
        {NOTIFY_UPDATE, "EMPTY", 768, 0, 2, 3, "'EMPTY'   0% (0K) 2/3"},
        {NOTIFY_UPDATE, "EMPTY", 5000, 0, 2, 3, "'EMPTY'   0% (4K) 2/3"},
        // A file that grew to twice its listed size.
        {NOTIFY_UPDATE, "GROWN", 2000, 1000, 3, 3, "'GROWN' 200% (1K) 3/3"},
        // No 32-bit overflow in the product.
        {NOTIFY_UPDATE, "BIG", 50000000, 100000000, 1, 1, "'BIG'  50% (48828K) 1/1"},
        // Beyond 65,535 percent the true number shows.
        {NOTIFY_UPDATE, "TINY", 4000000000u, 1, 1, 1, "'TINY' 400000000000% (3906250K) 1/1"},
        // The empty first block of an empty file leaves the title alone.
        {NOTIFY_UPDATE, "NOTHING", 0, 0, 1, 1, nullptr},
        {NOTIFY_ERROR, "README", 0, 0, 1, 1, "An error has occured"},
        {99, "README", 0, 0, 1, 1, nullptr},
    };
    for (const TitleStep& s : steps) {
        const std::string before = WindowText(h_);
        BrowserState().wFileNum = s.num;
        BrowserState().wMaxFiles = s.max;
        EXPECT_EQ(File(s.code, s.file, s.pos, s.size), 1) << s.code << " " << s.file;
        EXPECT_EQ(WindowText(h_), s.title ? std::string(s.title) : before) << s.code << " " << s.file << " " << s.pos;
    }
    EXPECT_TRUE(dlgtest::Boxes().empty());
}

TEST_F(NotifyTest, CancelStopsAtTheNextUpdateAfterItsTitleAndInitClearsIt) {
    BrowserState().wFileNum = BrowserState().wMaxFiles = 1;
    BrowserState().bCancel = 1;
    EXPECT_EQ(File(NOTIFY_UPDATE, "README", 1536, 3000), 0);
    EXPECT_EQ(WindowText(h_), "'README'  51% (1K) 1/1");
    EXPECT_EQ(BrowserState().bCancel, 1);
    // The next file starts afresh.
    EXPECT_EQ(File(NOTIFY_INIT, "NEXT", 0, 0), 1);
    EXPECT_EQ(BrowserState().bCancel, 0);
    EXPECT_EQ(File(NOTIFY_UPDATE, "NEXT", 768, 3000), 1);
}

TEST_F(NotifyTest, FileTimeOutPromptRetryRetryCancel) {
    const std::string text = "A timeout has occured whilst receiving 'README'";
    dlgtest::ExpectMessageBox(text, IDRETRY);
    dlgtest::ExpectMessageBox(text, IDRETRY);
    dlgtest::ExpectMessageBox(text, IDCANCEL);
    EXPECT_EQ(File(NOTIFY_TIMEOUT, "README", 0, 27000), 1);
    EXPECT_EQ(File(NOTIFY_TIMEOUT, "README", 0, 27000), 1);
    EXPECT_EQ(File(NOTIFY_TIMEOUT, "README", 0, 27000), 0);
    ASSERT_EQ(dlgtest::Boxes().size(), 3u);
    for (const auto& b : dlgtest::Boxes()) {
        EXPECT_EQ(b.owner, nullptr);
        EXPECT_EQ(b.caption, "Keldar");
        EXPECT_EQ(b.type, UINT{MB_RETRYCANCEL | MB_ICONSTOP});
    }
}

TEST_F(NotifyTest, DirectoryCallbackByCode) {
    const std::string text = "A timeout has occured whilst receiving the directory";
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_INIT), 1);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_UPDATE), 1);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_ERROR), 1);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_DONE), 1);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), 42), 1);
    dlgtest::ExpectMessageBox(text, IDRETRY);
    dlgtest::ExpectMessageBox(text, IDCANCEL);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_TIMEOUT), 1);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_TIMEOUT), 0);
    ASSERT_EQ(dlgtest::Boxes().size(), 2u);
    EXPECT_EQ(dlgtest::Boxes()[1].owner, nullptr);
    EXPECT_EQ(dlgtest::Boxes()[1].type, UINT{MB_RETRYCANCEL | MB_ICONSTOP});
    // A cancel aborts at the next update and is never cleared here.
    BrowserState().bCancel = 1;
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_UPDATE), 0);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_INIT), 1);
    EXPECT_EQ(BrowserState().bCancel, 1);
    EXPECT_EQ(WindowText(h_), "Dir list");  // the directory callback shows no progress
}

// While a cancel (or a close) is pending, a time-out is the cancelled wait:
// both callbacks give up without asking.
TEST_F(NotifyTest, TimeOutWhileCancellingOrClosingAnswersZeroWithoutAPrompt) {
    for (int closing = 0; closing < 2; ++closing) {
        BrowserState().bCancel = closing ? 0 : 1;
        BrowserState().phase = closing ? BrowserPhase::Closing : BrowserPhase::Idle;
        EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_TIMEOUT), 0);
        EXPECT_EQ(File(NOTIFY_TIMEOUT, "README", 1536, 27000), 0);
    }
    // Closing: nothing starts, and the title is left to the closing window.
    BrowserState().phase = BrowserPhase::Closing;
    SetWindowText(h_, "before");
    EXPECT_EQ(File(NOTIFY_INIT, "README", 0, 0), 0);
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_INIT), 0);
    EXPECT_EQ(File(NOTIFY_UPDATE, "README", 768, 1000), 0);
    EXPECT_EQ(File(NOTIFY_ERROR, "README", 0, 0), 1);
    EXPECT_EQ(WindowText(h_), "'README'  76% (0K) 1/1");
    EXPECT_TRUE(dlgtest::Boxes().empty());
}

// A cancel that arrives while the prompt is up wins over its Retry.
TEST_F(NotifyTest, CancelDuringThePromptWinsOverRetry) {
    dlgtest::ExpectMessageBox("A timeout has occured whilst receiving the directory", IDRETRY,
                              [this] { BrowserState().bCancel = 1; });
    EXPECT_EQ(MyGetDirNotify(BrowserState(), NOTIFY_TIMEOUT), 0);
}

TEST_F(NotifyTest, LongFileNamesAreShortenedSoTheNumbersShow) {
    std::string name = "/home/user/";
    while (name.size() < 1990) name += "deeper/";
    name += "README";
    BrowserState().wFileNum = 1;
    BrowserState().wMaxFiles = 3;
    EXPECT_EQ(File(NOTIFY_UPDATE, name.c_str(), 12288, 27000), 1);
    const std::string title = WindowText(h_);
    EXPECT_LE(title.size(), 399u);
    EXPECT_EQ(title.rfind("'/home/user/deeper/", 0), 0u) << title;
    const std::string tail = "/README'  45% (12K) 1/3";
    ASSERT_GE(title.size(), tail.size());
    EXPECT_EQ(title.substr(title.size() - tail.size()), tail);
    EXPECT_NE(title.find("..."), std::string::npos);

    std::vector<std::string> seen;
    dlgtest::SetFailureHandler([&](const std::string& s) { seen.push_back(s); });
    EXPECT_EQ(File(NOTIFY_TIMEOUT, name.c_str(), 0, 27000), 0);  // unscripted: answered as cancelled
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    const std::string& text = dlgtest::Boxes()[0].text;
    EXPECT_LE(text.size(), 399u);
    EXPECT_EQ(text.rfind("A timeout has occured whilst receiving '/home/user/", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 8), "/README'");
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
