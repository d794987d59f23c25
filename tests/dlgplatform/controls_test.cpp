// Controls driven by real clicks and keys: sorting, prefix search, which
// changes notify, caret against selection, focus notifications, the combo
// box, dialog integers.
#include <algorithm>

#include <QComboBox>
#include <QListView>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

// Opens a dialog with two sorted list boxes, a combo box, an edit, a check box and a push button,
// and checks what they answer and what they report. A test gets its dialog from Open, drives the
// controls by messages or by simulated Qt clicks and keys, then compares return values, control
// state and the notifications found in the log. TestProc fills that log for all dialogs at once,
// and Open empties it last, so a test that does its own set-up clears it again before the step it
// wants to watch.
constexpr int kTmpl = 9001;
constexpr int kSingle = 101, kExtended = 102, kCombo = 103, kEdit = 104, kCheck = 105, kButton = 106;

// The order counts: kSingle is the first tab stop, which the focus test for a TRUE WM_INITDIALOG
// expects, and Backtab from kExtended must land on it.
const DLGITEMTEMPLATE kItems[] = {
    {kSingle, CtlKind::ListBox, "", 4, 4, 80, 80,
     LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {kExtended, CtlKind::ListBox, "", 90, 4, 80, 80,
     LBS_SORT | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | LBS_EXTENDEDSEL | WS_BORDER | WS_VSCROLL | WS_TABSTOP},
    {kCombo, CtlKind::ComboBox, "", 4, 90, 80, 60, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP},
    {kEdit, CtlKind::Edit, "", 90, 90, 80, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {kCheck, CtlKind::Button, "&Check", 4, 110, 80, 12, BS_AUTOCHECKBOX | WS_TABSTOP},
    {kButton, CtlKind::Button, "&Push", 90, 110, 40, 14, BS_PUSHBUTTON | WS_TABSTOP},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Controls", 0, 0, 180, 130, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

// Tests need not destroy the dialogs they open: DlgTest::TearDown destroys what
// dlgtest::OpenDialogs() still lists.
class Controls : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterDialogTemplate(&kTemplate);
    }
    // A dialog whose WM_INITDIALOG returns `initResult`.
    HWND Open(BOOL initResult = FALSE) {
        // Replaces whatever handler was set before. The result is captured by value because the
        // handler outlives this call and serves later messages too.
        Handler() = [initResult](HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG ? initResult : FALSE; };
        HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_NE(h, nullptr);
        // Pumping before clearing lets anything queued by the creation reach the log first, so
        // that the test starts with an empty one.
        dlgtest::Pump(h);
        ClearLog();
        return h;
    }
};

// ---------------------------------------------------------------------------

struct SortCase {
    // In the order sent. It must not be empty, as the failure message reads its front().
    std::vector<std::string> added;
    std::vector<std::string> listed;
};

TEST_F(Controls, SortedListsOrderCaseInsensitivelyAndKeepBytes) {
    // The last case tells lower-case folding from upper-case: '[' is 0x5B, '_' is 0x5F and 'z' is
    // 0x7A, so "Za" comes last, whereas 'Z' (0x5A) would put it first. "x10" comes before "x9"
    // because digits are compared as characters, not as numbers.
    const SortCase cases[] = {
        {{"beta", "Alpha", "gamma"}, {"Alpha", "beta", "gamma"}},
        {{"b", "B", "a"}, {"a", "b", "B"}},  // equal ignoring case: in the order added
        {{"..", ".", "zeta", "Zed"}, {".", "..", "Zed", "zeta"}},
        {{"x10", "x9", "X1"}, {"X1", "x10", "x9"}},
        // Bytes above 127 sort as themselves and come back unchanged.
        {{"\xe9t\xe9", "zz", "caf\xc3\xa9"}, {"caf\xc3\xa9", "zz", "\xe9t\xe9"}},
        {{"_a", "Za", "[b"}, {"[b", "_a", "Za"}},  // letters fold to lower case before comparing
    };
    HWND h = Open();
    for (const SortCase& c : cases) {
        for (int id : {kSingle, kExtended}) {
            // The same dialog serves all cases, so the items of the case before must go first.
            SendDlgItemMessage(h, id, LB_RESETCONTENT, 0, 0);
            AddStrings(h, id, c.added);
            EXPECT_EQ(ListItems(h, id), c.listed) << "list " << id << " after adding " << c.added.front();
        }
    }
    // The combo box sorts the same way.
    for (const SortCase& c : cases) {
        SendDlgItemMessage(h, kCombo, CB_RESETCONTENT, 0, 0);
        AddStrings(h, kCombo, c.added, CB_ADDSTRING);
        std::vector<std::string> got;
        for (int i = 0; i < static_cast<int>(SendDlgItemMessage(h, kCombo, CB_GETCOUNT, 0, 0)); ++i) {
            // Room for the longest item a control keeps, plus the terminator.
            char buf[kDlgItemMax + 1];
            LRESULT n =
                SendDlgItemMessage(h, kCombo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buf));
            // Built from the returned length, so a wrong length fails the comparison even when the
            // bytes in the buffer are right.
            got.emplace_back(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, c.listed);
    }
    EXPECT_TRUE(Commands().empty());
}

TEST_F(Controls, AddStringReturnsThePlaceAndLongItemsAreCut) {
    HWND h = Open();
    // The list is now "c", "m". Adding "a" makes it "a", "c", "m", so "z" lands at 3.
    AddStrings(h, kSingle, {"m", "c"});
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a")), 0);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("z")), 3);
    std::string huge(5000, 'q');
    SendDlgItemMessage(h, kSingle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(huge.c_str()));
    // The run of q sorts between "m" and "z", so it takes index 3 and pushes "z" to 4.
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETTEXTLEN, 3, 0), static_cast<LRESULT>(kDlgItemMax));
    char small[8];
    // Eight bytes hold seven characters and the terminator; the result counts the characters
    // alone.
    EXPECT_EQ(DlgGetItemText(GetDlgItem(h, kSingle), 3, small, sizeof small), 7);
    EXPECT_STREQ(small, "qqqqqqq");
    // LB_GETTEXT is told no buffer size, so this small buffer will do only for an index that is
    // refused.
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETTEXT, 99, reinterpret_cast<LPARAM>(small)), LB_ERR);
}

// Thousands of items added, inserted and deleted in a scrambled order: every
// answer and the final order are those of a plain sorted array, and each item
// keeps the value set with it. Names share long starts, differ only in case,
// or end within a few bytes.
TEST_F(Controls, ManyItemsKeepTheOrderOfASortedArrayAndTheirData) {
    HWND h = Open();
    // The model: want[i] and data[i] describe item i of the list, so both vectors change at the
    // same index.
    std::vector<std::string> want;
    std::vector<LPARAM> data;
    // Finds the place after all items equal to x when case is ignored. With want {"A", "ab"}, "a"
    // gives 1. The search relies on want being sorted at every call.
    const auto sortedPos = [&](const std::string& x) {
        return static_cast<LRESULT>(std::upper_bound(want.begin(), want.end(), x,
                                                     [](const std::string& a, const std::string& b) {
                                                         return lstrcmpi(a.c_str(), b.c_str()) < 0;
                                                     }) -
                                    want.begin());
    };
    const char* const stems[] = {"", "a", "A", "ab", "entry-", "ENTRY-", "entry-long-common-start-", "\xe9", "Zz"};
    // A fixed seed repeats the same operations on each run, so a failure can be reproduced.
    uint32_t r = 12345;
    // The low bits of such a generator repeat after short periods, so the lowest eight are dropped
    // and the next sixteen used.
    const auto next = [&r] { return r = r * 1103515245u + 12345u, (r >> 8) & 0xFFFF; };
    for (int i = 0; i < 3000; ++i) {
        const uint32_t op = next() % 10;
        // Out of ten, seven operations add, two delete and one inserts and removes, so the list
        // grows to well over a thousand items. An empty list gets an addition whatever was drawn,
        // as the deletion below would take a remainder by zero.
        if (op < 7 || want.empty()) {
            std::string x = stems[next() % std::size(stems)];
            // One time in four the bare stem is used, which makes equal names, names differing in
            // case and empty items common.
            if (next() % 4) x += std::to_string(next() % 500);
            const LRESULT at = sortedPos(x);
            // Fatal on a mismatch: once the list and the model disagree on a place, later steps
            // would compare different items.
            ASSERT_EQ(SendDlgItemMessage(h, kSingle, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(x.c_str())), at) << x;
            // A new item starts with 0 and must not take over the value of the item whose place it
            // got.
            EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETITEMDATA, static_cast<WPARAM>(at), 0), 0);
            // The value differs at each step and is not 0, so it tells items with equal names
            // apart, which the text can't.
            ASSERT_EQ(SendDlgItemMessage(h, kSingle, LB_SETITEMDATA, static_cast<WPARAM>(at), 1000 + i), 0);
            want.insert(want.begin() + at, x);
            data.insert(data.begin() + at, 1000 + i);
        } else if (op < 9) {
            const std::size_t at = next() % want.size();
            // The message returns how many items are left; want still holds the deleted one, hence
            // the minus one.
            ASSERT_EQ(SendDlgItemMessage(h, kSingle, LB_DELETESTRING, at, 0), static_cast<LRESULT>(want.size() - 1));
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(at));
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            // Inserted where it is told, even out of order, then taken out again.
            const std::size_t at = next() % (want.size() + 1);
            const std::string x = "~inserted" + std::to_string(i);
            ASSERT_EQ(SendDlgItemMessage(h, kSingle, LB_INSERTSTRING, at, reinterpret_cast<LPARAM>(x.c_str())),
                      static_cast<LRESULT>(at));
            // data is left alone because the item goes again within this step. It has to go, since
            // sortedPos needs a sorted array next time.
            want.insert(want.begin() + static_cast<std::ptrdiff_t>(at), x);
            ASSERT_EQ(SendDlgItemMessage(h, kSingle, LB_DELETESTRING, at, 0), static_cast<LRESULT>(want.size() - 1));
            want.erase(want.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    EXPECT_EQ(ListItems(h, kSingle), want);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(want.size()));
    std::vector<LPARAM> kept;
    for (std::size_t i = 0; i < want.size(); ++i) kept.push_back(SendDlgItemMessage(h, kSingle, LB_GETITEMDATA, i, 0));
    EXPECT_EQ(kept, data);
    // An index equal to the count is the first one past the end.
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETITEMDATA, want.size(), 0), LB_ERR);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_SETITEMDATA, want.size(), 7), LB_ERR);
    SendDlgItemMessage(h, kSingle, LB_RESETCONTENT, 0, 0);
    EXPECT_TRUE(ListItems(h, kSingle).empty());
}

struct FindCase {
    // Signed, so that a case can give -1, which starts the search at the top of the list.
    intptr_t start;
    const char* text;
    LRESULT expected;
};

// The text must be the start of an item, not the other way round: "alphabets" finds nothing
// although "alphabet" is listed. From start 3, "AL" is tried on items 4, 5, 0 and 1 before it
// matches at 2.
TEST_F(Controls, FindStringSearchesAfterTheStartAndWrapsRound) {
    HWND h = Open();
    AddStrings(h, kSingle, {".", "..", "Alpha", "alphabet", "beta", "pub ->"});
    // Sorted: 0 ".", 1 "..", 2 "Alpha", 3 "alphabet", 4 "beta", 5 "pub ->"
    const FindCase cases[] = {
        {-1, "al", 2},  {0, "al", 2},  {2, "al", 3},       {3, "AL", 2},    // wraps past the end to 2
        {0, ".", 1},    {1, ".", 0},   {-1, ".", 0},       {4, "beta", 4},  // only the start item is left: found last
        {-1, "pub", 5}, {5, "PUB", 5}, {-1, "zz", LB_ERR}, {-1, "alphabets", LB_ERR},
        {99, "al", 2},  // a start beyond the end searches the whole list
    };
    for (const FindCase& c : cases)
        EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_FINDSTRING, static_cast<WPARAM>(c.start),
                                     reinterpret_cast<LPARAM>(c.text)),
                  c.expected)
            << "start " << c.start << " text " << c.text;
    // The exact search wants the whole item to match, but ignores case as well.
    EXPECT_EQ(
        SendDlgItemMessage(h, kSingle, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("ALPHA")),
        2);
    SendDlgItemMessage(h, kSingle, LB_RESETCONTENT, 0, 0);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("a")),
              LB_ERR);
}

// ---------------------------------------------------------------------------

TEST_F(Controls, ChangesMadeByTheProgramSendNoNotification) {
    HWND h = Open();
    // The order matters: the first entries add the items that later ones select, delete or reset.
    const std::function<void()> changes[] = {
        [&] {
            AddStrings(h, kSingle, {"one", "two", "three"});
        },
        [&] {
            AddStrings(h, kExtended, {"one", "two", "three"});
        },
        [&] { SendDlgItemMessage(h, kSingle, LB_SETCURSEL, 1, 0); },
        [&] { SendDlgItemMessage(h, kSingle, LB_SETCURSEL, static_cast<WPARAM>(-1), 0); },
        [&] { SendDlgItemMessage(h, kExtended, LB_SETSEL, TRUE, 2); },
        [&] { SendDlgItemMessage(h, kExtended, LB_SETSEL, FALSE, -1); },
        [&] { SendDlgItemMessage(h, kExtended, LB_SETCARETINDEX, 1, 0); },
        [&] { SendDlgItemMessage(h, kSingle, LB_DELETESTRING, 0, 0); },
        [&] { SendDlgItemMessage(h, kExtended, LB_RESETCONTENT, 0, 0); },
        [&] {
            AddStrings(h, kCombo, {"b", "a"}, CB_ADDSTRING);
        },
        [&] { SendDlgItemMessage(h, kCombo, CB_SETCURSEL, 1, 0); },
        [&] { SendDlgItemMessage(h, kCombo, CB_RESETCONTENT, 0, 0); },
        [&] { SetDlgItemText(h, kEdit, "typed by the program"); },
        [&] { CheckDlgButton(h, kCheck, BST_CHECKED); },
        [&] { SetDlgItemText(h, kButton, "&Other"); },
    };
    int i = 0;
    for (const auto& change : changes) {
        change();
        // A notification that was queued instead of sent at once would show up here.
        dlgtest::Pump(h);
        EXPECT_TRUE(Commands().empty()) << "change " << i << " notified";
        // Keeps a notification of one change from being blamed on the next.
        ClearLog();
        ++i;
    }
}

TEST_F(Controls, ClicksAndDoubleClicksNotifyInTheOrderOfTheOldListBox) {
    HWND h = Open();
    AddStrings(h, kSingle, {"a", "b", "c"});
    ClickRow(h, kSingle, 1);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCURSEL, 0, 0), 1);
    auto cmds = Commands();
    // The first click focuses the list, then reports the selection.
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0], std::make_pair(kSingle, static_cast<int>(LBN_SETFOCUS)));
    EXPECT_EQ(cmds[1], std::make_pair(kSingle, static_cast<int>(LBN_SELCHANGE)));

    ClearLog();
    ClickRow(h, kSingle, 1);  // the same item again: still reported
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kSingle, LBN_SELCHANGE}}));

    ClearLog();
    DoubleClickRow(h, kSingle, 2);
    // DoubleClickRow sends a plain click and then a double click. The click reports the selection;
    // the double click adds LBN_DBLCLK and no second LBN_SELCHANGE.
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kSingle, LBN_SELCHANGE}, {kSingle, LBN_DBLCLK}}));
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCURSEL, 0, 0), 2);

    // Below the last item there is nothing to open.
    ClearLog();
    QWidget* vp = MouseTarget(Item(h, kSingle));
    // Three pixels above the bottom edge, well below three short rows in a list this tall.
    QPoint blank(5, vp->height() - 3);
    QTest::mouseDClick(vp, Qt::LeftButton, {}, blank);
    dlgtest::Pump(h);
    // Just LBN_DBLCLK is ruled out; a selection or focus report would pass.
    for (const auto& c : Commands()) EXPECT_NE(c.second, LBN_DBLCLK);
}

TEST_F(Controls, KeysInAListMoveTheSelectionAndNotify) {
    HWND h = Open();
    AddStrings(h, kSingle, {"a", "b", "c"});
    // Key sends to the widget that has the focus, and to the dialog frame if there is none, so the
    // list needs the focus first.
    SetFocus(GetDlgItem(h, kSingle));
    SendDlgItemMessage(h, kSingle, LB_SETCURSEL, 0, 0);
    ClearLog();
    Key(h, Qt::Key_Down);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kSingle, LBN_SELCHANGE}}));
    ClearLog();
    Key(h, Qt::Key_End);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCURSEL, 0, 0), 2);
    // Jumping to the end is a single change, however many rows it passes.
    EXPECT_EQ(Commands().size(), 1u);
}

struct ClickStep {
    int row;
    Qt::KeyboardModifiers mods;
};
struct SelectionCase {
    const char* name;
    std::vector<ClickStep> clicks;
    // In ascending order, as LB_GETSELITEMS gives them, whatever the order of the clicks.
    std::vector<int> selected;
    LRESULT caret;  // what LB_GETCURSEL gives in an extended list
};

TEST_F(Controls, ExtendedSelectionKeepsTheCaretApartFromTheSelection) {
    // In "ctrl deselects one of two" the clicks give {1}, then {1, 3}, then {3}, yet the caret
    // ends on 1, an item that is no longer selected.
    const SelectionCase cases[] = {
        {"plain click", {{1, {}}}, {1}, 1},
        {"plain click replaces", {{1, {}}, {3, {}}}, {3}, 3},
        {"ctrl adds", {{1, {}}, {3, Qt::ControlModifier}}, {1, 3}, 3},
        {"ctrl deselects", {{1, {}}, {1, Qt::ControlModifier}}, {}, 1},
        {"ctrl deselects one of two", {{1, {}}, {3, Qt::ControlModifier}, {1, Qt::ControlModifier}}, {3}, 1},
        {"shift takes a range", {{1, {}}, {4, Qt::ShiftModifier}}, {1, 2, 3, 4}, 4},
        {"ctrl twice reselects", {{2, {}}, {2, Qt::ControlModifier}, {2, Qt::ControlModifier}}, {2}, 2},
    };
    HWND h = Open();
    for (const SelectionCase& c : cases) {
        SendDlgItemMessage(h, kExtended, LB_RESETCONTENT, 0, 0);
        AddStrings(h, kExtended, {"f0", "f1", "f2", "f3", "f4", "f5"});
        ClearLog();
        for (const ClickStep& s : c.clicks) ClickRow(h, kExtended, s.row, s.mods);
        EXPECT_EQ(SelectedItems(h, kExtended), c.selected) << c.name;
        EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETCURSEL, 0, 0), c.caret) << c.name;
        int selchanges = 0;
        // Counts one code instead of the whole log, since the first click also brings
        // LBN_SETFOCUS.
        for (const auto& cmd : Commands()) selchanges += cmd.second == LBN_SELCHANGE;
        EXPECT_EQ(selchanges, static_cast<int>(c.clicks.size())) << c.name << ": one LBN_SELCHANGE per click";
    }
}

TEST_F(Controls, SingleSelectionKnowsNoCtrlClick) {
    HWND h = Open();
    AddStrings(h, kSingle, {"a", "b"});
    ClickRow(h, kSingle, 1);
    ClickRow(h, kSingle, 1, Qt::ControlModifier);
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETCURSEL, 0, 0), 1);
    // The message belongs to lists with multiple selection. It is refused here, so it gets no
    // buffer.
    EXPECT_EQ(SendDlgItemMessage(h, kSingle, LB_GETSELITEMS, 4, 0), LB_ERR);
}

TEST_F(Controls, SelectionMessagesOfTheExtendedList) {
    HWND h = Open();
    AddStrings(h, kExtended, {"a", "b", "c", "d"});
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETCURSEL, 0, 0), LB_ERR);  // no caret yet
    // Selected as 3 then 1 but read back as {1, 3}: the answer follows the index, not the order of
    // selecting.
    SendDlgItemMessage(h, kExtended, LB_SETSEL, TRUE, 3);
    SendDlgItemMessage(h, kExtended, LB_SETSEL, TRUE, 1);
    EXPECT_EQ(SelectedItems(h, kExtended), (std::vector<int>{1, 3}));
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETCURSEL, 0, 0), 1);  // selecting moves the caret
    SendDlgItemMessage(h, kExtended, LB_SETSEL, FALSE, 1);
    EXPECT_EQ(SelectedItems(h, kExtended), (std::vector<int>{3}));
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETCURSEL, 0, 0), 1);  // deselecting does not
    // An item number of -1 means all items.
    SendDlgItemMessage(h, kExtended, LB_SETSEL, TRUE, -1);
    // Four items are selected but there is room for two. LB_GETSELITEMS returns the number copied,
    // while LB_GETSELCOUNT gives the full 4. The -7 shows an entry that was not written.
    int two[2] = {-7, -7};
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETSELITEMS, 2, reinterpret_cast<LPARAM>(two)), 2);
    EXPECT_EQ(two[0], 0);
    EXPECT_EQ(two[1], 1);
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETSELCOUNT, 0, 0), 4);
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_SETCURSEL, 0, 0), LB_ERR);  // single selection only
    EXPECT_EQ(SendDlgItemMessage(h, kExtended, LB_GETSEL, 9, 0), LB_ERR);
    // Adding an item keeps the selection on the same items.
    AddStrings(h, kExtended, {"0first"});
    // "0first" sorts before "a" and moves the other four to 1 to 4. Deselecting it makes the check
    // hold whether or not a new item comes in selected.
    SendDlgItemMessage(h, kExtended, LB_SETSEL, FALSE, 0);
    EXPECT_EQ(SelectedItems(h, kExtended), (std::vector<int>{1, 2, 3, 4}));
}

// ---------------------------------------------------------------------------

TEST_F(Controls, ListsReportTheFocusHoweverTheyGetIt) {
    HWND h = Open();
    SetFocus(GetDlgItem(h, kSingle));
    // Read without pumping, so the notification has to arrive before SetFocus returns.
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kSingle, LBN_SETFOCUS}}));
    ClearLog();
    SetFocus(GetDlgItem(h, kExtended));
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kSingle, LBN_KILLFOCUS}, {kExtended, LBN_SETFOCUS}}));
    ClearLog();
    Key(h, Qt::Key_Backtab);
    EXPECT_EQ(GetFocus(), GetDlgItem(h, kSingle));
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kExtended, LBN_KILLFOCUS}, {kSingle, LBN_SETFOCUS}}));
    ClearLog();
    AddStrings(h, kExtended, {"x"});
    ClickRow(h, kExtended, 0);
    // The focus change is reported in full before the selection.
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{
                              {kSingle, LBN_KILLFOCUS}, {kExtended, LBN_SETFOCUS}, {kExtended, LBN_SELCHANGE}}));
}

TEST_F(Controls, InitDialogFalseLeavesEveryControlWithoutTheFocus) {
    HWND h = Open(FALSE);
    // Activation may come some time after creation, and the focus can't be judged before it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(DlgWidget(h)));
    dlgtest::Pump(h);
    EXPECT_EQ(GetFocus(), h);
    for (const Seen& s : Log()) EXPECT_NE(s.code, LBN_SETFOCUS) << "control " << s.id;
    // Deactivating and activating again changes nothing either.
    HWND other = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    dlgtest::Pump();
    SetFocus(h);
    dlgtest::Pump();
    // The second dialog writes to the same log, so its entries are skipped.
    for (const Seen& s : Log())
        if (s.hwnd == h) {
            EXPECT_NE(s.code, LBN_SETFOCUS);
        }
    DestroyWindow(other);
}

TEST_F(Controls, InitDialogTrueFocusesTheFirstTabStop) {
    HWND h = Open(TRUE);
    EXPECT_EQ(GetFocus(), GetDlgItem(h, kSingle));
    // The list said so during creation (the log was cleared after it: look at the creation again).
    ClearLog();
    // Open would clear the log after creating the dialog, so its steps are repeated here without
    // that.
    Handler() = [](HWND, UINT m, WPARAM, LPARAM) { return m == WM_INITDIALOG ? TRUE : FALSE; };
    HWND h2 = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    bool reported = false;
    for (const Seen& s : Log())
        if (s.hwnd == h2 && s.id == kSingle && s.code == LBN_SETFOCUS) reported = true;
    EXPECT_TRUE(reported);
}

TEST_F(Controls, DisablingTheFocusedControlLeavesNoControlFocused) {
    HWND h = Open();
    SetFocus(GetDlgItem(h, kExtended));
    ClearLog();
    // The focus goes to the dialog itself, not on to the next tab stop.
    EnableWindow(GetDlgItem(h, kExtended), FALSE);
    EnableWindow(GetDlgItem(h, kSingle), FALSE);
    EXPECT_EQ(GetFocus(), h);
    for (const Seen& s : Log()) EXPECT_NE(s.code, LBN_SETFOCUS) << "focus moved to " << s.id;
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, kExtended)));
    EXPECT_TRUE(EnableWindow(GetDlgItem(h, kExtended), TRUE));   // was disabled
    EXPECT_FALSE(EnableWindow(GetDlgItem(h, kExtended), TRUE));  // was enabled
    // Enabling the control again does not give it the focus back.
    EXPECT_EQ(GetFocus(), h);
}

// ---------------------------------------------------------------------------

TEST_F(Controls, ComboBoxSelectsNothingUntilToldAndNotifiesTheUsersChoice) {
    HWND h = Open();
    AddStrings(h, kCombo, {"beta", "alpha", "Gamma"}, CB_ADDSTRING);
    EXPECT_EQ(SendDlgItemMessage(h, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
    char buf[64];
    // With nothing selected the combo box has an empty text.
    EXPECT_EQ(GetDlgItemText(h, kCombo, buf, sizeof buf), 0u);
    EXPECT_EQ(SendDlgItemMessage(h, kCombo, CB_SETCURSEL, 0, 0), 0);
    EXPECT_EQ(GetDlgItemText(h, kCombo, buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "alpha");
    EXPECT_TRUE(Commands().empty());
    SetFocus(GetDlgItem(h, kCombo));
    ClearLog();
    Key(h, Qt::Key_Down);
    EXPECT_EQ(SendDlgItemMessage(h, kCombo, CB_GETCURSEL, 0, 0), 1);
    // The list is "alpha", "beta", "Gamma", so Down goes from 0 to 1. One key press reports the
    // change first and then the accepted choice.
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kCombo, CBN_SELCHANGE}, {kCombo, CBN_SELENDOK}}));
    // An index out of range is refused and also clears the selection, as the next check shows.
    EXPECT_EQ(SendDlgItemMessage(h, kCombo, CB_SETCURSEL, 7, 0), CB_ERR);
    EXPECT_EQ(SendDlgItemMessage(h, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
}

TEST_F(Controls, CheckBoxesTickThemselvesAndReportTheClick) {
    HWND h = Open();
    EXPECT_EQ(IsDlgButtonChecked(h, kCheck), BST_UNCHECKED);
    // The handler answers FALSE to the click, so the tick comes from the control and not from the
    // dialog procedure.
    Click(h, kCheck);
    EXPECT_EQ(IsDlgButtonChecked(h, kCheck), BST_CHECKED);
    EXPECT_EQ(SendDlgItemMessage(h, kCheck, BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_EQ(Commands(), (std::vector<std::pair<int, int>>{{kCheck, BN_CLICKED}}));
    Click(h, kCheck);
    EXPECT_EQ(IsDlgButtonChecked(h, kCheck), BST_UNCHECKED);
}

TEST_F(Controls, EditsKeepTheBytesTheProgramSetUntilTheUserTypes) {
    HWND h = Open();
    // The escape ends at 'v', which is no hex digit, so the text is five bytes. A lone 0xEF would
    // need continuation bytes after it to be UTF-8.
    SetDlgItemText(h, kEdit, "na\xefve");  // not valid UTF-8
    char buf[64];
    EXPECT_EQ(GetDlgItemText(h, kEdit, buf, sizeof buf), 5u);
    EXPECT_STREQ(buf, "na\xefve");
    EXPECT_EQ(GetDlgItemText(h, kEdit, buf, 3), 2u);  // cut to the buffer
    EXPECT_STREQ(buf, "na");
    SetFocus(GetDlgItem(h, kEdit));
    // Moves the caret to the end, so that "!" is appended wherever the caret stood.
    QTest::keyClick(Item(h, kEdit), Qt::Key_End);
    QTest::keyClicks(Item(h, kEdit), "!");
    dlgtest::Pump(h);
    GetDlgItemText(h, kEdit, buf, sizeof buf);
    // The byte 0xEF was shown as the letter U+00EF, which UTF-8 writes as C3 AF, so the text grows
    // by one byte besides the "!".
    EXPECT_STREQ(buf, "na\xc3\xafve!");  // what the user sees, as UTF-8
    bool changed = false;
    // Looks for EN_CHANGE among the rest, as the log may hold other notifications of the edit.
    for (const auto& c : Commands()) changed |= c == std::make_pair(kEdit, static_cast<int>(EN_CHANGE));
    EXPECT_TRUE(changed);
}

struct IntCase {
    const char* text;
    BOOL bSigned;
    // Unsigned even for signed cases: -1 is expected as the same bits in a UINT.
    UINT value;
    BOOL ok;
};

// Values are limited to 16 bits: 0 to 65535 unsigned, -32768 to 32767 signed. Anything outside, a
// leading plus sign or stray characters give 0 with the flag FALSE; the flag is what tells this
// from a real "0". Spaces around the number are accepted.
TEST_F(Controls, DialogIntegers) {
    const IntCase cases[] = {
        {"0", FALSE, 0, TRUE},
        {"65535", FALSE, 65535, TRUE},
        {"65536", FALSE, 0, FALSE},
        {"", FALSE, 0, FALSE},
        {"-1", FALSE, 0, FALSE},
        {"12a", FALSE, 0, FALSE},
        {"abc", FALSE, 0, FALSE},
        {" 42 ", FALSE, 42, TRUE},
        {"+5", FALSE, 0, FALSE},
        {"007", FALSE, 7, TRUE},
        {"   ", FALSE, 0, FALSE},
        {"99999999999", FALSE, 0, FALSE},
        {"-1", TRUE, static_cast<UINT>(-1), TRUE},
        {"32767", TRUE, 32767, TRUE},
        {"32768", TRUE, 0, FALSE},
        {"-32768", TRUE, static_cast<UINT>(-32768), TRUE},
        {"-", TRUE, 0, FALSE},
    };
    HWND h = Open();
    for (const IntCase& c : cases) {
        SetDlgItemText(h, kEdit, c.text);
        // Neither TRUE nor FALSE, so a call that leaves the flag unset fails the check.
        BOOL ok = 12345;
        EXPECT_EQ(GetDlgItemInt(h, kEdit, &ok, c.bSigned), c.value) << "'" << c.text << "'";
        EXPECT_EQ(ok, c.ok) << "'" << c.text << "'";
    }
    SetDlgItemInt(h, kEdit, 65535, FALSE);
    char buf[16];
    GetDlgItemText(h, kEdit, buf, sizeof buf);
    EXPECT_STREQ(buf, "65535");
    // The cast makes -12 a large unsigned number; the TRUE has it written with its sign.
    SetDlgItemInt(h, kEdit, static_cast<UINT>(-12), TRUE);
    GetDlgItemText(h, kEdit, buf, sizeof buf);
    EXPECT_STREQ(buf, "-12");
}

TEST_F(Controls, HandlesOfDestroyedDialogsAreRecognised) {
    HWND h = Open();
    // Fetched while the dialog exists, because GetDlgItem gives null afterwards.
    HWND list = GetDlgItem(h, kSingle);
    EXPECT_EQ(GetDlgCtrlID(list), kSingle);
    EXPECT_EQ(GetParent(list), h);
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(IsWindow(list));
    // A dead handle answers 0, the same as an empty list would, so the count can't show that the
    // list is gone; IsWindow does.
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_FALSE(PostMessage(h, WM_USER + 1, 0, 0));
    EXPECT_FALSE(SetDlgItemText(h, kEdit, "x"));
    EXPECT_EQ(GetDlgItem(h, kSingle), nullptr);
}

}  // namespace
