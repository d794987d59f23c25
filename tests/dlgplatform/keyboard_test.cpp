// The dialog keyboard interface through real key events: Tab order,
// mnemonics, Enter and Escape, and what happens to the same keys when no
// dialog handling is applied (as inside a network wait).
#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

constexpr int kTmpl = 9101;
enum : int {
    kList = 201,
    kLabel = 202,
    kEdit = 203,
    kCheck = 204,
    kRefresh = 205,
    kFetch = 206,
    kGroup = 207,
    kEdit2 = 208,
    kCancel = IDCANCEL,
    kOk = IDOK
};

// Template order: list, static "&Name:", edit, check box, a button without a
// tab stop, Cancel(2), default "&Fetch", a group box "&Group" framing edit2
// (which comes after it), and OK without mnemonic.
const DLGITEMTEMPLATE kItems[] = {
    {kList, CtlKind::ListBox, "", 4, 4, 60, 40, LBS_NOTIFY | WS_BORDER | WS_TABSTOP},
    {kLabel, CtlKind::Static, "&Name:", 70, 4, 30, 8, SS_LEFT},
    {kEdit, CtlKind::Edit, "", 100, 4, 60, 12, WS_BORDER | WS_TABSTOP},
    {kCheck, CtlKind::Button, "&Remember", 70, 20, 60, 10, BS_AUTOCHECKBOX | WS_TABSTOP},
    {kRefresh, CtlKind::Button, "Re&fresh", 4, 50, 40, 14, BS_PUSHBUTTON},
    {kCancel, CtlKind::Button, "&Cancel", 50, 50, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {kFetch, CtlKind::Button, "&Fetch", 96, 50, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
    {kGroup, CtlKind::Button, "&Group", 4, 70, 160, 30, BS_GROUPBOX},
    {kOk, CtlKind::Button, "OK", 140, 50, 30, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {kEdit2, CtlKind::Edit, "", 10, 82, 60, 12, WS_BORDER | WS_TABSTOP},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Keys", 0, 0, 180, 110, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

class Keyboard : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterDialogTemplate(&kTemplate);
        Handler() = [](HWND, UINT, WPARAM, LPARAM) { return FALSE; };  // WM_INITDIALOG: no focus
        h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
        ASSERT_NE(h, nullptr);
        dlgtest::Pump(h);
        ClearLog();
    }
    // The button commands seen (BN_CLICKED), in order.
    std::vector<int> Clicks() {
        std::vector<int> v;
        for (const auto& c : Commands())
            if (c.second == BN_CLICKED && c.first != kCheck) v.push_back(c.first);
        return v;
    }
    HWND h = nullptr;
};

TEST_F(Keyboard, TabAndShiftTabVisitTheTabStopsInTemplateOrder) {
    // The focus starts with no control; Tab goes to the first tab stop.
    std::vector<int> forward;
    for (int i = 0; i < 7; ++i) {
        Key(h, Qt::Key_Tab);
        forward.push_back(GetDlgCtrlID(GetFocus()));
    }
    // Statics, group boxes and controls without a tab stop are skipped; it wraps round.
    EXPECT_EQ(forward, (std::vector<int>{kList, kEdit, kCheck, kCancel, kFetch, kOk, kEdit2}));
    Key(h, Qt::Key_Tab);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kList);
    Key(h, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kEdit2);
    // Disabled controls are no stops.
    EnableWindow(GetDlgItem(h, kOk), FALSE);
    Key(h, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kFetch);
    EXPECT_TRUE(Clicks().empty());
}

TEST_F(Keyboard, EnterPressesTheFocusedButtonOrElseTheDefaultOne) {
    SetFocus(GetDlgItem(h, kList));
    Key(h, Qt::Key_Return);
    SetFocus(GetDlgItem(h, kCancel));
    Key(h, Qt::Key_Enter);
    SetFocus(GetDlgItem(h, kEdit));
    Key(h, Qt::Key_Return);
    EXPECT_EQ(Clicks(), (std::vector<int>{kFetch, kCancel, kFetch}));
    // A disabled default button is not pressed by Enter.
    ClearLog();
    EnableWindow(GetDlgItem(h, kFetch), FALSE);
    SetFocus(GetDlgItem(h, kList));
    Key(h, Qt::Key_Return);
    EXPECT_TRUE(Clicks().empty());
}

TEST_F(Keyboard, EscapeIsTheCommandTwoUnlessThatControlIsDisabled) {
    SetFocus(GetDlgItem(h, kEdit));
    Key(h, Qt::Key_Escape);
    EXPECT_EQ(Clicks(), (std::vector<int>{IDCANCEL}));
    ClearLog();
    EnableWindow(GetDlgItem(h, kCancel), FALSE);
    Key(h, Qt::Key_Escape);
    EXPECT_TRUE(Clicks().empty());
}

struct MnemonicCase {
    Qt::Key key;
    int focusBefore;  // 0: as it is
    int focusAfter;
    std::vector<int> clicks;
    UINT checkAfter;
};

TEST_F(Keyboard, AltWithTheUnderlinedLetter) {
    const MnemonicCase cases[] = {
        // A static leads to the next control that can take the focus.
        {Qt::Key_N, kList, kEdit, {}, BST_UNCHECKED},
        // A check box is focused and ticked.
        {Qt::Key_R, kList, kCheck, {}, BST_CHECKED},
        // A button that alone has the letter is pressed, the focus stays.
        {Qt::Key_C, kList, kList, {kCancel}, BST_UNCHECKED},
        // Two controls share F: the focus moves to the next of them, nothing is pressed.
        {Qt::Key_F, kList, kRefresh, {}, BST_UNCHECKED},
        {Qt::Key_F, kRefresh, kFetch, {}, BST_UNCHECKED},
        // A group box leads to the first control inside its frame.
        {Qt::Key_G, kList, kEdit2, {}, BST_UNCHECKED},
        // No control has the letter.
        {Qt::Key_Z, kList, kList, {}, BST_UNCHECKED},
    };
    for (const MnemonicCase& c : cases) {
        CheckDlgButton(h, kCheck, BST_UNCHECKED);
        SetFocus(GetDlgItem(h, c.focusBefore));
        ClearLog();
        Key(h, c.key, Qt::AltModifier);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.focusAfter) << "key " << QKeySequence(c.key).toString().toStdString();
        EXPECT_EQ(Clicks(), c.clicks) << "key " << QKeySequence(c.key).toString().toStdString();
        EXPECT_EQ(IsDlgButtonChecked(h, kCheck), c.checkAfter);
    }
    // A disabled button's letter does nothing.
    EnableWindow(GetDlgItem(h, kCancel), FALSE);
    ClearLog();
    Key(h, Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(Clicks().empty());
}

TEST_F(Keyboard, WithoutTheDialogHandlingOnlyTheControlsSeeKeys) {
    // As inside a network wait: keys are dispatched to the focused control
    // without the dialog keyboard interface.
    SetFocus(GetDlgItem(h, kList));
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Tab}) Key(h, k, {}, false);
    Key(h, Qt::Key_C, Qt::AltModifier, false);
    EXPECT_TRUE(Clicks().empty());
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kList);
    // Space still presses a focused button, and ticks a focused check box.
    SetFocus(GetDlgItem(h, kCancel));
    Key(h, Qt::Key_Space, {}, false);
    EXPECT_EQ(Clicks(), (std::vector<int>{kCancel}));
    SetFocus(GetDlgItem(h, kCheck));
    Key(h, Qt::Key_Space, {}, false);
    EXPECT_EQ(IsDlgButtonChecked(h, kCheck), BST_CHECKED);
    // Typing reaches an edit.
    SetFocus(GetDlgItem(h, kEdit));
    QTest::keyClicks(Item(h, kEdit), "ab");
    dlgtest::Pump();
    char buf[8];
    GetDlgItemText(h, kEdit, buf, sizeof buf);
    EXPECT_STREQ(buf, "ab");
}

TEST_F(Keyboard, KeysReachTheProgramAsQueuedMessages) {
    SetFocus(GetDlgItem(h, kEdit));
    QTest::keyClick(Item(h, kEdit), Qt::Key_Tab);
    MSG m{};
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(VK_TAB));
    EXPECT_EQ(m.hwnd, GetDlgItem(h, kEdit));
    EXPECT_TRUE(IsDialogMessage(h, &m));
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kCheck);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, static_cast<UINT>(WM_KEYUP));
    // Another dialog's keyboard handling does not take them.
    HWND other = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    SetFocus(GetDlgItem(h, kEdit));
    QTest::keyClick(Item(h, kEdit), Qt::Key_Tab);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(IsDialogMessage(other, &m));
    DestroyWindow(other);
    dlgtest::Pump();
}

TEST_F(Keyboard, ADisabledDialogTakesNoInput) {
    EnableWindow(h, FALSE);
    EXPECT_FALSE(IsWindowEnabled(h));
    SetFocus(GetDlgItem(h, kEdit));
    QTest::keyClicks(Item(h, kEdit), "zz");
    Click(h, kCancel);
    Key(h, Qt::Key_Escape);
    dlgtest::Pump(h);
    EXPECT_TRUE(Clicks().empty());
    char buf[8];
    GetDlgItemText(h, kEdit, buf, sizeof buf);
    EXPECT_STREQ(buf, "");
    EnableWindow(h, TRUE);
    Click(h, kCancel);
    EXPECT_EQ(Clicks(), (std::vector<int>{kCancel}));
}

}  // namespace

namespace {

// A control as it paints, without the window system's frame.
QImage Painted(HWND h, int id) { return Item(h, id)->grab().toImage(); }

// The focus is marked as the style marks it: a push button (the default one
// too) and a check box with the focus paint differently from the same
// control without it.
TEST_F(Keyboard, TheFocusedControlShowsTheFocusMark) {
    for (int id : {kCancel, kCheck, kFetch}) {
        SetFocus(GetDlgItem(h, kList));
        dlgtest::Pump(h);
        const QImage without = Painted(h, id);
        // Reached with Tab, as a keyboard user reaches it.
        for (int i = 0; i < 8 && GetDlgCtrlID(GetFocus()) != id; ++i) Key(h, Qt::Key_Tab);
        ASSERT_EQ(GetDlgCtrlID(GetFocus()), id);
        EXPECT_NE(Painted(h, id), without) << "no focus mark on " << id;
    }
}

}  // namespace
