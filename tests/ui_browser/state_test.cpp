// The browser's state is the one its creator handed it: two browsers in one
// process each work on their own, and closing one leaves the other as it was.
#include "browser.h"
#include "dlgtest.h"
#include "ui_fixture.h"

namespace {

using uitest::ClickButton;
using uitest::ItemEnabled;

class BrowserStateTest : public uitest::UiFixture {
protected:
    void TearDown() override {
        if (IsWindow(other_)) DestroyWindow(other_);
        dlgtest::Pump();
        ResetBrowserState(otherState_);
        UiFixture::TearDown();
    }

    // A second browser with a state of its own; its host dialog is cancelled.
    HWND OpenOther() {
        CancelHostDialog();
        other_ = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                   reinterpret_cast<LPARAM>(&otherState_));
        EXPECT_NE(other_, nullptr);
        EXPECT_TRUE(WaitFor([] { return !dlgtest::ActiveModalDialog(); }));
        return other_;
    }

    BROWSER_STATE otherState_;
    HWND other_ = nullptr;
};

TEST_F(BrowserStateTest, TwoBrowsersEachKeepTheStateTheyWereHanded) {
    WriteFile("pub/a.txt", "a");
    HWND h = OpenBrowser();
    HWND other = OpenOther();
    ASSERT_NE(other, h);
    EXPECT_EQ(BrowserOf(h), &BrowserState());
    EXPECT_EQ(BrowserOf(other), &otherState_);

    // The connected one has its tree and socket, the other none.
    EXPECT_NE(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_NE(BrowserState().dlpRoot, nullptr);
    EXPECT_EQ(otherState_.sHost, INVALID_SOCKET);
    EXPECT_EQ(otherState_.dlpRoot, nullptr);

    // A command in one browser changes nothing in the other.
    OpenDirItem("pub");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Files(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(otherState_.dlpCurrent, nullptr);
    EXPECT_EQ(otherState_.nLastList, 0);
    EXPECT_EQ(otherState_.phase, BrowserPhase::Idle);

    // Closing the other ends it alone.
    const SOCKET s = BrowserState().sHost;
    ClickButton(other, IDC_CLOSE);
    dlgtest::Pump();
    EXPECT_EQ(otherState_.phase, BrowserPhase::Closed);
    EXPECT_FALSE(IsWindowVisible(other));
    EXPECT_EQ(BrowserState().phase, BrowserPhase::Idle);
    EXPECT_EQ(BrowserState().sHost, s);
    EXPECT_TRUE(IsWindowVisible(h));
    EXPECT_TRUE(ItemEnabled(h, IDC_REFRESH));
}

}  // namespace
