// Dialog units follow the font in use; painting and the window icon.
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QWindow>

#include <chrono>
#include <string>
#include <thread>

#include "dlg_fixture.h"

using namespace dlgfix;

namespace {

// Checks the dialog layer against results worked out independently with Qt: control geometry, icon
// painting, window icons, the wait cursor and window titles. The fixture registers one template,
// and the tests that need a window create the dialog from it. The geometry test repeats the
// dialog-unit arithmetic here, from font metrics to pixel rectangles, and compares it with the
// widgets the layer built. Application-wide state matters throughout: the font has to be set
// before the dialog is created, and the fixture puts the old one back afterwards.
constexpr int kTmpl = 9401;
const DLGITEMTEMPLATE kItems[] = {
    {501, CtlKind::ListBox, "", 8, 82, 104, 109, WS_BORDER | WS_TABSTOP},
    {502, CtlKind::Button, "&Refresh", 4, 208, 44, 14, BS_PUSHBUTTON | WS_TABSTOP},
    {503, CtlKind::Static, "Host is:", 7, 16, 45, 8, SS_RIGHT},
};
const DLGTEMPLATE kTemplate{
    kTmpl, "Units", 0, 0, 236, 247, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE, "MS Sans Serif", 8, kItems};

// Rounds to the nearest integer, halves upwards, for the non-negative values used here: 7 units at
// a base width of 6 give (42 + 2) / 4 = 11, where plain division would give 10.
int MulDiv(int v, int num, int den) { return (v * num + den / 2) / den; }

// Base units as the dialog manager takes them from a font.
QSize BaseUnits(const QFont& f) {
    QFontMetrics fm(f);
    int sum = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The width is the average over the 52 letters, rounded to nearest in two integer steps: a sum
    // of 338 gives 13, then (13 + 1) / 2 = 7.
    return QSize((sum / 26 + 1) / 2, fm.height());
}

// Scales the edges and takes the size as their difference, so rounding depends on the position
// too. With a base width of 6, x 7 and cx 45 give edges 11 and 78, so a width of 67; scaling 45
// alone would give 68.
QRect Expected(const DLGITEMTEMPLATE& it, QSize base) {
    int x = MulDiv(it.x, base.width(), 4), y = MulDiv(it.y, base.height(), 8);
    int r = MulDiv(it.x + it.cx, base.width(), 4), b = MulDiv(it.y + it.cy, base.height(), 8);
    return QRect(x, y, r - x, b - y);
}

class Layout : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterDialogTemplate(&kTemplate);
        oldFont = QApplication::font();
    }
    void TearDown() override {
        // The font belongs to the whole application, so a size left set here would carry over into
        // later tests.
        QApplication::setFont(oldFont);
        DlgTest::TearDown();
    }
    QFont oldFont;
};

TEST_F(Layout, DialogUnitsComeFromTheFontInUse) {
    for (int points : {8, 11, 16}) {
        QFont f = oldFont;
        f.setPointSize(points);
        QApplication::setFont(f);
        HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
        ASSERT_NE(h, nullptr);
        QSize base = BaseUnits(f);
        // The dialog's own size goes through the same conversion as a pseudo-item at 0,0 with the
        // template's 236 by 247 units; only the size is compared, not the screen position.
        EXPECT_EQ(DlgWidget(h)->size(), Expected({0, CtlKind::Static, "", 0, 0, 236, 247, 0}, base).size())
            << points << " pt";
        for (const DLGITEMTEMPLATE& it : kItems)
            EXPECT_EQ(DlgItemWidget(h, it.id)->geometry(), Expected(it, base))
                << "control " << it.id << " at " << points << " pt";
        DestroyWindow(h);
    }
}

TEST_F(Layout, TheMinimisedDialogPaintsItsIcon) {
    QPixmap red(32, 32);
    red.fill(Qt::red);
    DlgRegisterIcon("TestIcon", QIcon(red));
    int paints = 0;
    // Handles WM_PAINT alone and draws only while minimised, so a red pixel can come only from the
    // DrawIcon call below. The counter shows that rendering really went through this handler.
    Handler() = [&](HWND h, UINT m, WPARAM, LPARAM) {
        if (m != WM_PAINT) return FALSE;
        ++paints;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(h, &ps);
        if (IsIconic(h)) {
            // Registered as "TestIcon" and looked up in lower case: names must match regardless of
            // case.
            HICON icon = LoadIcon(DlgGetInstance(), "testicon");
            EXPECT_NE(icon, nullptr);
            EXPECT_TRUE(DrawIcon(dc, 2, 2, icon));
            DestroyIcon(icon);
        }
        EndPaint(h, &ps);
        return TRUE;
    };
    HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    ASSERT_NE(h, nullptr);
    QImage normal = DlgRenderWindow(h);
    EXPECT_NE(normal.pixelColor(5, 5), QColor(Qt::red));
    ShowWindow(h, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(h));
    QImage iconic = DlgRenderWindow(h);
    // The 32-pixel icon drawn at 2,2 covers pixels 2 to 33 each way, so 5,5 lies inside it while
    // 1,1 and 40,40 lie outside.
    EXPECT_EQ(iconic.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_NE(iconic.pixelColor(40, 40), QColor(Qt::red));
    EXPECT_NE(iconic.pixelColor(1, 1), QColor(Qt::red));
    EXPECT_GE(paints, 2);
    // Outside a repaint there is nothing to draw on.
    PAINTSTRUCT ps;
    EXPECT_EQ(BeginPaint(h, &ps), nullptr);
    EXPECT_FALSE(DrawIcon(nullptr, 0, 0, LoadIcon(DlgGetInstance(), "TestIcon")));
    EXPECT_EQ(LoadIcon(DlgGetInstance(), "NoSuchIcon"), nullptr);
}

TEST_F(Layout, EveryWindowCarriesTheProgramsIcon) {
    QPixmap blue(16, 16);
    blue.fill(Qt::blue);
    DlgRegisterIcon("Program", QIcon(blue));
    DlgSetWindowIcon("Program");
    HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    ASSERT_NE(h, nullptr);
    QImage shown = DlgWidget(h)->windowIcon().pixmap(16, 16).toImage();
    EXPECT_EQ(shown.pixelColor(8, 8), QColor(Qt::blue));
    // The icon has to reach the application as well as the dialog's own widget.
    EXPECT_EQ(QApplication::windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
}

TEST_F(Layout, TheWaitCursorShowsUntilTheOldOneIsBack) {
    HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(LoadCursor(DlgGetInstance(), IDC_WAIT), nullptr);  // the program has none of its own
    HCURSOR old = SetCursor(wait);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Qt stacks override cursors, so a second push here would survive the single restore below and
    // the final null check would fail.
    EXPECT_EQ(SetCursor(wait), wait);  // again: still one override
    EXPECT_EQ(SetCursor(old), wait);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(Layout, TitlesKeepTheirBytes) {
    HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    char buf[64];
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "Units");
    SetWindowText(h, "'caf\xe9' 45% (12K) 1/3");  // Latin-1, not UTF-8
    EXPECT_EQ(GetWindowText(h, buf, sizeof buf), 20);
    EXPECT_STREQ(buf, "'caf\xe9' 45% (12K) 1/3");
    EXPECT_EQ(DlgWidget(h)->windowTitle(), QString::fromUtf8("'caf\xc3\xa9' 45% (12K) 1/3"));
    // The size counts the terminating null: a buffer of 4 takes three characters, and the returned
    // length is that of the cut text.
    EXPECT_EQ(GetWindowText(h, buf, 4), 3);
    EXPECT_STREQ(buf, "'ca");
}

// Counts the title-change events a widget gets.
class TitleChanges : public QObject {
public:
    int count = 0;
    // Returning false only observes the event; the widget still receives it.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::WindowTitleChange) ++count;
        return false;
    }
};

TEST_F(Layout, EveryTitleReachesTheWidgetAtOnceAndTheNativeTitleEndsOnTheLast) {
    HWND h = CreateDialog(DlgGetInstance(), kTmpl, nullptr, TestProc);
    QWidget* w = DlgWidget(h);
    // The native title is read from the QWindow, which exists only once the widget has a native
    // window.
    ASSERT_NE(w->windowHandle(), nullptr);
    TitleChanges changes;
    // Installed after creation, so the template's own title is not counted.
    w->installEventFilter(&changes);

    // After a quiet spell a new title goes to the window system at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    SetWindowText(h, "'README'   0% (0K) 1/3");
    EXPECT_EQ(w->windowHandle()->title(), QStringLiteral("'README'   0% (0K) 1/3"));

    // A burst, as a transfer makes one block after another: each text is
    // there at once for readers of the text and for title-change listeners.
    std::string last;
    for (int i = 1; i <= 200; ++i) {
        // The percentage repeats for pairs of steps, but the K figure grows each time, from 3K to
        // 600K. Every text therefore differs from the one before, which matters because Qt sends
        // no change event for an unchanged title.
        last = "'README' " + std::to_string(i / 2) + "% (" + std::to_string(i * 3) + "K) 1/3";
        SetWindowText(h, last.c_str());
        char buf[64];
        GetWindowText(h, buf, sizeof buf);
        ASSERT_EQ(buf, last);
        ASSERT_EQ(w->windowTitle(), QString::fromStdString(last));
    }
    // One quiet title plus the 200 of the burst.
    EXPECT_EQ(changes.count, 201);
    // The window system is spared the burst, but ends on the last text.
    EXPECT_NE(w->windowHandle()->title(), QString::fromStdString(last));
    // The native title catches up only while events are being processed, so the test pumps until
    // it matches, with a limit of 2000.
    EXPECT_TRUE(dlgtest::PumpUntil([&] { return w->windowHandle()->title() == QString::fromStdString(last); }, 2000));
    EXPECT_EQ(changes.count, 201) << "the native title's catching up is no title change";
    w->removeEventFilter(&changes);
}

}  // namespace
