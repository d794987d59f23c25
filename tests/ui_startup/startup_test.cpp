// The program run in-process: start-up, the browser as template 102 lays
// it out, the About box, a failing network, and the ways the program ends.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "browser.h"
#include "dlg_fixture.h"
#include "fsp.h"
#include "keldar.h"

using namespace dlgfix;

namespace {

HWND FindDialog(const char* title) {
    for (HWND h : dlgtest::OpenDialogs()) {
        char buf[64];
        GetWindowText(h, buf, sizeof buf);
        if (std::string(buf) == title) return h;
    }
    return nullptr;
}

// The full browser asks for a server as soon as the loop runs; these tests
// are about start-up, so the host dialog is cancelled whenever it shows.
bool CancelHostDialog() {
    HWND m = dlgtest::ActiveModalDialog();
    if (!m) return false;
    char buf[64];
    GetWindowText(m, buf, sizeof buf);
    if (std::string(buf) == "Connect to...") SendMessage(m, WM_COMMAND, IDCANCEL, 0);
    return true;
}

// Runs WinMain; `during` runs once the message loop is going and no modal
// dialog is up, with the browser.
int RunProgram(std::function<void(HWND)> during) {
    std::function<void()> step = [&] {
        if (CancelHostDialog()) {
            QTimer::singleShot(0, qApp, step);
            return;
        }
        during(FindDialog("Dir list"));
    };
    QTimer::singleShot(0, qApp, step);
    return WinMain(DlgGetInstance(), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
}

class Startup : public DlgTest {
protected:
    void SetUp() override {
        DlgTest::SetUp();
        RegisterKeldarResources();
        canceller.setInterval(5);
        QObject::connect(&canceller, &QTimer::timeout, [] { CancelHostDialog(); });
        canceller.start();
    }
    void TearDown() override {
        canceller.stop();
        NET_SetSocketFunction(nullptr);
        DlgTest::TearDown();
        ResetBrowserState(browser_);
    }
    QTimer canceller;
    BROWSER_STATE browser_;  // of a browser created without WinMain
};

// Template 102, control by control in tab order: the browser's table, with
// "Keep &Long Names" below "App&end To Existing Files", the Transfer line
// below File Details, and everything under the Information box 12 units
// lower.
struct Expect {
    int id;
    const char* kind;  // "list", "push", "default", "check", "static", "group"
    const char* text;
    int x, y, cx, cy;
};
const Expect kBrowser[] = {
    {1001, "list", "", 8, 94, 104, 109},
    {1002, "list", "", 124, 94, 104, 110},
    {1003, "push", "&Refresh", 4, 234, 44, 14},
    {1013, "push", "Get &All Sub Dirs", 52, 234, 60, 14},
    {1012, "check", "&Prompt before saving", 120, 215, 112, 12},
    {1020, "check", "App&end To Existing Files", 120, 228, 112, 10},
    {1021, "check", "Keep &Long Names", 120, 240, 112, 10},
    {1, "push", "&Close", 4, 254, 44, 12},
    {2, "push", "&Cancel Transfer", 52, 254, 60, 12},
    {1007, "push", "&New Site", 116, 254, 44, 12},
    {1019, "push", "&?", 164, 254, 12, 12},
    {1008, "default", "&Fetch File(s)", 184, 254, 44, 12},
    {1000, "static", "", 56, 28, 172, 8},
    {-1, "group", "&Directories", 4, 84, 112, 124},
    {-1, "group", "&Files", 120, 84, 112, 124},
    {1004, "static", "", 56, 44, 172, 8},
    {1005, "static", "", 56, 56, 172, 8},
    {1022, "static", "", 56, 68, 172, 8},
    {-1, "group", "Information", 4, 4, 228, 76},
    {1018, "static", "", 56, 16, 172, 7},
    {-1, "static", "Directory:", 8, 28, 44, 8},
    {-1, "static", "File Name:", 8, 44, 44, 8},
    {-1, "static", "File Details:", 8, 56, 44, 8},
    {-1, "static", "Transfer:", 8, 68, 44, 8},
    {-1, "static", "Host is:", 7, 16, 45, 8},
};

TEST_F(Startup, TheBrowserShowsEveryControlOfItsTemplateInPlace) {
    // The template's data, control by control, in tab order.
    const DLGTEMPLATE* t = FindDialogTemplate(IDD_BROWSER);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "Dir list");
    EXPECT_EQ(t->cx, 236);
    EXPECT_EQ(t->cy, 273);
    EXPECT_TRUE(t->style & WS_VISIBLE);
    EXPECT_TRUE(t->style & WS_MINIMIZEBOX);
    ASSERT_EQ(t->items.size(), std::size(kBrowser));
    for (std::size_t i = 0; i < t->items.size(); ++i) {
        const DLGITEMTEMPLATE& it = t->items[i];
        const Expect& e = kBrowser[i];
        EXPECT_EQ(it.id, e.id) << "item " << i;
        EXPECT_STREQ(it.text, e.text) << "item " << i;
        EXPECT_EQ((std::vector<int>{it.x, it.y, it.cx, it.cy}), (std::vector<int>{e.x, e.y, e.cx, e.cy}))
            << "item " << i;
    }

    bool checked = false;
    int code = RunProgram([&](HWND b) {
        ASSERT_NE(b, nullptr);
        QWidget* frame = DlgWidget(b);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_FALSE(frame->windowIcon().isNull());
        // Positions: every control at its template place, relative to the others.
        QWidget* left = DlgItemWidget(b, 1001);
        QWidget* right = DlgItemWidget(b, 1002);
        const double ux = left->width() / 104.0;  // pixels per horizontal unit, from one control
        // Pixels per vertical unit, from two controls far apart: each rounds
        // its place to a pixel, so the farther apart, the closer the figure.
        const double uy = (DlgItemWidget(b, 1)->y() - left->y()) / (242.0 - 82.0);
        for (const Expect& e : kBrowser) {
            if (e.id == -1) continue;
            QWidget* w = DlgItemWidget(b, e.id);
            ASSERT_NE(w, nullptr) << e.id;
            EXPECT_TRUE(w->isVisible()) << e.id;
            EXPECT_NEAR(w->x(), e.x * ux, 2.0) << e.id;
            EXPECT_NEAR(w->y(), e.y * uy, 2.0) << e.id;
            EXPECT_NEAR(w->width(), e.cx * ux, 2.0) << e.id;
            EXPECT_NEAR(w->height(), e.cy * uy, 2.0) << e.id;
            std::string kind = e.kind;
            if (kind == "list") {
                EXPECT_NE(qobject_cast<QAbstractItemView*>(w), nullptr) << e.id;
            }
            if (kind == "check") {
                EXPECT_NE(qobject_cast<QCheckBox*>(w), nullptr) << e.id;
            }
            if (kind == "push" || kind == "default") {
                auto* pb = qobject_cast<QPushButton*>(w);
                ASSERT_NE(pb, nullptr) << e.id;
                EXPECT_EQ(pb->isDefault(), kind == "default") << e.id;
            }
        }
        EXPECT_NEAR(frame->width(), 236 * ux, 3.0);
        EXPECT_NEAR(frame->height(), 273 * uy, 3.0);
        EXPECT_EQ(qobject_cast<QAbstractItemView*>(left)->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(qobject_cast<QAbstractItemView*>(right)->selectionMode(), QAbstractItemView::ExtendedSelection);
        // The start state.
        EXPECT_EQ(IsDlgButtonChecked(b, 1020), BST_CHECKED);
        EXPECT_EQ(IsDlgButtonChecked(b, 1012), BST_UNCHECKED);
        EXPECT_EQ(IsDlgButtonChecked(b, 1021), BST_UNCHECKED);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(b, 2)));
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(b, 1008)));
        EXPECT_EQ(GetFocus(), b);  // WM_INITDIALOG gave no control the focus
        checked = true;
        Click(b, 1);
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(dlgtest::OpenDialogs().empty());
}

struct Closer {
    const char* name;
    std::function<void(HWND)> close;
};

TEST_F(Startup, TheProgramEndsWithExitCodeZeroHoweverTheBrowserCloses) {
    const Closer closers[] = {
        {"Close button", [](HWND b) { Click(b, 1); }},
        {"window closed", [](HWND b) { DlgWidget(b)->close(); }},
        {"Alt+C", [](HWND b) { QTest::keyClick(DlgWidget(b), Qt::Key_C, Qt::AltModifier); }},
        {"WM_CLOSE", [](HWND b) { PostMessage(b, WM_CLOSE, 0, 0); }},
    };
    for (const Closer& c : closers) {
        bool hidden = false;
        int code = RunProgram([&](HWND b) {
            ASSERT_NE(b, nullptr) << c.name;
            c.close(b);
            // The Close command hides the browser before the loop ends.
            dlgtest::Pump(b);
            hidden = !IsWindowVisible(b);
            // The state is the program's, alive until it returns.
            EXPECT_EQ(BrowserOf(b)->sHost, INVALID_SOCKET) << c.name;
        });
        EXPECT_EQ(code, 0) << c.name;
        EXPECT_TRUE(hidden) << c.name;
        EXPECT_TRUE(dlgtest::OpenDialogs().empty()) << c.name;
    }
}

TEST_F(Startup, ShutdownHandsTheOpenSocketToFspDone) {
    const int nStarted = NET_InitCount();
    int fd = -1;
    int code = RunProgram([&](HWND b) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        BrowserOf(b)->sHost = fd;
        PostQuitMessage(3);  // the loop ends without the Close command
    });
    EXPECT_EQ(code, 3);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed by FSP_Done
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(NET_InitCount(), nStarted);  // the network started is stopped again
}

int NoSocket(int, int, int) {
    errno = EAFNOSUPPORT;
    return -1;
}

TEST_F(Startup, WithoutANetworkOnlyTheMessageBoxShowsAndTheExitCodeIsZero) {
    NET_SetSocketFunction(NoSocket);
    const int nStarted = NET_InitCount();
    bool browserSeen = false;
    dlgtest::ExpectMessageBox("Unable to initialise network!", IDOK,
                              [&] { browserSeen = !dlgtest::OpenDialogs().empty(); });
    int code = WinMain(DlgGetInstance(), nullptr, const_cast<char*>(""), SW_SHOWNORMAL);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(browserSeen);
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    const auto& box = dlgtest::Boxes()[0];
    EXPECT_EQ(box.caption, "Keldar");
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK));  // OK only, no icon
    EXPECT_TRUE(dlgtest::OpenDialogs().empty());
    // A start that failed is owed no shutdown: FSP_Done is not called.
    EXPECT_EQ(NET_InitCount(), nStarted);
}

// ---------------------------------------------------------------------------

class About : public Startup {
protected:
    void SetUp() override {
        Startup::SetUp();
        browser = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                    reinterpret_cast<LPARAM>(&browser_));
        ASSERT_NE(browser, nullptr);
        dlgtest::Pump(browser);
    }
    HWND browser = nullptr;
};

TEST_F(About, EnterOkAndClosingEndTheBoxButEscapeDoesNot) {
    const Closer closers[] = {
        {"Enter", [](HWND a) { QTest::keyClick(DlgWidget(a)->focusWidget(), Qt::Key_Return); }},
        {"OK clicked", [](HWND a) { Click(a, IDOK); }},
        {"window closed", [](HWND a) { DlgWidget(a)->close(); }},
        {"WM_CLOSE", [](HWND a) { SendMessage(a, WM_CLOSE, 0, 0); }},
    };
    for (const Closer& c : closers) {
        bool inspected = false, stillOpenAfterEscape = false, browserBlocked = false;
        std::string caption, text;
        HWND focus = nullptr, ok = nullptr, about = nullptr;
        QTimer::singleShot(0, qApp, [&] {
            about = dlgtest::ActiveModalDialog();
            if (!about) return;
            inspected = true;
            char buf[128];
            GetWindowText(about, buf, sizeof buf);
            caption = buf;
            focus = GetFocus();
            ok = GetDlgItem(about, IDOK);
            browserBlocked = !IsWindowEnabled(browser);
            QTest::keyClick(DlgWidget(about)->focusWidget(), Qt::Key_Escape);
            dlgtest::Pump(about);
            stillOpenAfterEscape = IsWindow(about) && dlgtest::ActiveModalDialog() == about;
            c.close(about);
        });
        Click(browser, 1019);  // "&?" opens the box and waits for it
        EXPECT_TRUE(inspected) << c.name;
        EXPECT_EQ(caption, "About Keldar...") << c.name;
        EXPECT_EQ(focus, ok) << c.name << ": the box focuses its OK button";
        EXPECT_TRUE(browserBlocked) << c.name;
        EXPECT_TRUE(stillOpenAfterEscape) << c.name;
        EXPECT_FALSE(IsWindow(about)) << c.name;
        EXPECT_TRUE(IsWindowEnabled(browser)) << c.name;
    }
}

TEST_F(About, TheTemplateHoldsTheTwoCentredLines) {
    const DLGTEMPLATE* t = FindDialogTemplate(IDD_ABOUT);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, "About Keldar...");
    EXPECT_EQ(t->cx, 185);
    EXPECT_EQ(t->cy, 70);
    EXPECT_TRUE(t->style & DS_MODALFRAME);
    ASSERT_EQ(t->items.size(), 2u);
    EXPECT_EQ(t->items[0].id, IDOK);
    EXPECT_EQ(t->items[0].style & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    EXPECT_EQ((std::vector<int>{t->items[0].x, t->items[0].y, t->items[0].cx, t->items[0].cy}),
              (std::vector<int>{72, 52, 50, 14}));
    EXPECT_STREQ(t->items[1].text, "Keldar V1.2\nWindows Sockets FSP Download Application");
    EXPECT_EQ(t->items[1].style & SS_ALIGNMASK, static_cast<DWORD>(SS_CENTER));
    EXPECT_EQ((std::vector<int>{t->items[1].x, t->items[1].y, t->items[1].cx, t->items[1].cy}),
              (std::vector<int>{8, 8, 172, 40}));
    // Through DialogBox from code, as the browser opens it.
    QTimer::singleShot(0, qApp, [] { SendMessage(dlgtest::ActiveModalDialog(), WM_COMMAND, IDOK, 0); });
    EXPECT_EQ(DialogBox(DlgGetInstance(), IDD_ABOUT, browser, AboutDlgProc), 1);
}

}  // namespace
