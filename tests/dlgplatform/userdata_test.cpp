// Per-dialog data: the creation parameter reaches WM_INITDIALOG, the
// procedure keeps it in the dialog's user slot, and each dialog has its own.
#include <QTimer>

#include <string>
#include <vector>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

constexpr int kTmpl = 9301;
constexpr int kButton = 311;
constexpr UINT kAppend = WM_USER + 21;

const DLGITEMTEMPLATE kItems[] = {
    {kButton, CtlKind::Button, "&Go", 4, 4, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {IDOK, CtlKind::Button, "OK", 50, 4, 40, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "State", 0, 0, 100, 30, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

// What a dialog of this procedure owns: the messages it handled, in order.
struct Journal {
    std::vector<std::string> entries;
};

Journal* JournalOf(HWND h) { return reinterpret_cast<Journal*>(GetWindowLongPtr(h, DWLP_USER)); }

// Keeps the creation parameter and writes every later message into the
// journal it names; a message that finds no journal is counted apart.
int g_orphans = 0;
BOOL JournalProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_INITDIALOG) {
        SetWindowLongPtr(h, DWLP_USER, lp);
        if (Journal* j = JournalOf(h)) j->entries.push_back("init");
        return TRUE;
    }
    // Focus notifications are not what this is about.
    if (m == WM_COMMAND && GET_WM_COMMAND_CMD(wp, lp) != BN_CLICKED) return FALSE;
    Journal* j = JournalOf(h);
    if (!j) {
        if (m == WM_COMMAND || m == kAppend || m == WM_DESTROY) ++g_orphans;
        return FALSE;
    }
    switch (m) {
        case WM_COMMAND:
            j->entries.push_back("command " + std::to_string(GET_WM_COMMAND_ID(wp, lp)));
            if (GET_WM_COMMAND_ID(wp, lp) == IDOK) EndDialog(h, 5);
            return TRUE;
        case kAppend: j->entries.push_back("posted " + std::to_string(wp)); return TRUE;
        case WM_DESTROY: j->entries.push_back("destroy"); return TRUE;
        default: return FALSE;
    }
}

class UserData : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterDialogTemplate(&kTemplate);
        g_orphans = 0;
    }
};

TEST_F(UserData, TwoModelessDialogsOfOneProcedureEachKeepTheirOwnState) {
    Journal first, second;
    HWND a = CreateDialogParam(DlgGetInstance(), kTmpl, nullptr, JournalProc, reinterpret_cast<LPARAM>(&first));
    HWND b = CreateDialogParam(DlgGetInstance(), kTmpl, nullptr, JournalProc, reinterpret_cast<LPARAM>(&second));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(JournalOf(a), &first);
    EXPECT_EQ(JournalOf(b), &second);

    Click(a, kButton);
    PostMessage(b, kAppend, 7, 0);
    PostMessage(a, kAppend, 8, 0);
    dlgtest::Pump();
    DestroyWindow(b);

    EXPECT_EQ(first.entries, (std::vector<std::string>{"init", "command 311", "posted 8"}));
    EXPECT_EQ(second.entries, (std::vector<std::string>{"init", "posted 7", "destroy"}));
    EXPECT_EQ(g_orphans, 0);
    // A handle whose dialog is gone has no data, and takes none.
    EXPECT_EQ(GetWindowLongPtr(b, DWLP_USER), 0);
    EXPECT_EQ(SetWindowLongPtr(b, DWLP_USER, 1), 0);
    EXPECT_EQ(GetWindowLongPtr(b, DWLP_USER), 0);
    DestroyWindow(a);
    EXPECT_EQ(first.entries.back(), "destroy");
}

TEST_F(UserData, AModalDialogGetsItsStateAtCreationAndKeepsItToTheEnd) {
    Journal journal;
    HWND inner = nullptr;
    QTimer::singleShot(0, qApp, [&] {
        inner = dlgtest::ActiveModalDialog();
        Click(inner, kButton);
        Click(inner, IDOK);
    });
    EXPECT_EQ(DialogBoxParam(DlgGetInstance(), kTmpl, nullptr, JournalProc, reinterpret_cast<LPARAM>(&journal)), 5);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"init", "command 311", "command 1", "destroy"}));
    EXPECT_EQ(g_orphans, 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(GetWindowLongPtr(inner, DWLP_USER), 0);
    // Without a parameter the procedure starts with no state.
    QTimer::singleShot(0, qApp, [] {
        HWND h = dlgtest::ActiveModalDialog();
        Click(h, IDOK);  // not handled: the dialog stays
        EndDialog(h, -2);
    });
    EXPECT_EQ(DialogBox(DlgGetInstance(), kTmpl, nullptr, JournalProc), -2);
    EXPECT_EQ(g_orphans, 2);  // the click on OK and WM_DESTROY found no journal
}

TEST_F(UserData, TheSlotReturnsWhatItReplacedAndOnlyDialogsHaveOne) {
    HWND h = CreateDialogParam(DlgGetInstance(), kTmpl, nullptr, JournalProc, 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetWindowLongPtr(h, DWLP_USER), 0);
    EXPECT_EQ(SetWindowLongPtr(h, DWLP_USER, 41), 0);
    EXPECT_EQ(SetWindowLongPtr(h, DWLP_USER, 42), 41);
    EXPECT_EQ(GetWindowLongPtr(h, DWLP_USER), 42);

    struct Case {
        const char* what;
        HWND hwnd;
        int index;
    };
    const Case refused[] = {
        {"a control", GetDlgItem(h, kButton), DWLP_USER},
        {"another index", h, DWLP_USER + 8},
        {"no window", nullptr, DWLP_USER},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(SetWindowLongPtr(c.hwnd, c.index, 99), 0) << c.what;
        EXPECT_EQ(GetWindowLongPtr(c.hwnd, c.index), 0) << c.what;
    }
    EXPECT_EQ(GetWindowLongPtr(h, DWLP_USER), 42);  // untouched by the refused ones
    SetWindowLongPtr(h, DWLP_USER, 0);
    DestroyWindow(h);
}

// The instance a dialog's procedure reads at WM_INITDIALOG.
HINSTANCE g_initInstance = nullptr;
BOOL InstanceProc(HWND h, UINT m, WPARAM, LPARAM) {
    if (m == WM_INITDIALOG) g_initInstance = GetWindowInstance(h);
    if (m == WM_COMMAND) EndDialog(h, 1);
    return m == WM_INITDIALOG || m == WM_COMMAND;
}

TEST_F(UserData, EachDialogAndItsControlsAnswerTheInstanceItWasCreatedWith) {
    int other = 0;
    const HINSTANCE hOther = reinterpret_cast<HINSTANCE>(&other);
    HWND a = CreateDialogParam(DlgGetInstance(), kTmpl, nullptr, InstanceProc, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_initInstance, DlgGetInstance());
    HWND b = CreateDialog(hOther, kTmpl, nullptr, InstanceProc);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(g_initInstance, hOther);
    EXPECT_EQ(GetWindowInstance(a), DlgGetInstance());
    EXPECT_EQ(GetWindowInstance(GetDlgItem(a, kButton)), DlgGetInstance());
    EXPECT_EQ(GetWindowInstance(b), hOther);
    EXPECT_EQ(GetWindowInstance(GetDlgItem(b, IDOK)), hOther);
    // It is the creator's to choose, not the procedure's.
    EXPECT_EQ(SetWindowLongPtr(a, GWLP_HINSTANCE, reinterpret_cast<LONG_PTR>(hOther)), 0);
    EXPECT_EQ(GetWindowInstance(a), DlgGetInstance());

    // A modal dialog opened from one of them with its instance has it too.
    g_initInstance = nullptr;
    QTimer::singleShot(0, qApp, [] { Click(dlgtest::ActiveModalDialog(), IDOK); });
    EXPECT_EQ(DialogBoxParam(GetWindowInstance(b), kTmpl, b, InstanceProc, 0), 1);
    EXPECT_EQ(g_initInstance, hOther);

    DestroyWindow(b);
    EXPECT_EQ(GetWindowInstance(b), nullptr);  // gone
    EXPECT_EQ(GetWindowInstance(nullptr), nullptr);
    DestroyWindow(a);
}

}  // namespace
