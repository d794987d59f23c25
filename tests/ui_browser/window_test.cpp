// The browser as a window of today's desktop, through the real window and
// the test server: it resizes and maximises with its controls anchored, is
// safe to resize while it fetches and downloads, shows long names whole, and
// every dialog reads out to assistive technology. The layout cases run again
// at scale factors 2 and 1.5 (see CMakeLists.txt).
#include <QAbstractItemView>
#include <QAccessible>
#include <QHelpEvent>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "files.h"
#include "hostdlg_ids.h"
#include "portsearch_ids.h"
#include "ui_fixture.h"

using testsupport::ReadFile;

namespace {

class BrowserWindow : public uitest::UiFixture {};

// The geometry of every control of a dialog, in template order (as the
// dialog lists its controls to assistive technology).
std::vector<QRect> Places(HWND h) {
    std::vector<QRect> v;
    QAccessibleInterface* dlg = QAccessible::queryAccessibleInterface(DlgWidget(h));
    for (int i = 0; i < dlg->childCount(); ++i) v.push_back(static_cast<QWidget*>(dlg->child(i)->object())->geometry());
    return v;
}

void ResizeTo(HWND h, QSize s) {
    DlgWidget(h)->resize(s);
    dlgtest::Pump();
}

// How each control of the browser moves when the window grows by (dx, dy):
// shares of the growth for its left, top, right and bottom edges, in
// template order.
struct Follows {
    const char* what;
    double left, top, right, bottom;
};
const Follows kBrowserFollows[] = {
    {"Directories list", 0, 0, .5, 1},
    {"Files list", .5, 0, 1, 1},
    {"Refresh", 0, 1, 0, 1},
    {"Get All Sub Dirs", 0, 1, 0, 1},
    {"Prompt before saving", .5, 1, .5, 1},
    {"Append To Existing Files", .5, 1, .5, 1},
    {"Keep Long Names", .5, 1, .5, 1},
    {"Close", 0, 1, 0, 1},
    {"Cancel Transfer", 0, 1, 0, 1},
    {"New Site", .5, 1, .5, 1},
    {"?", .5, 1, .5, 1},
    {"Fetch File(s)", .5, 1, .5, 1},
    {"Directory value", 0, 0, 1, 0},
    {"Directories frame", 0, 0, .5, 1},
    {"Files frame", .5, 0, 1, 1},
    {"File Name value", 0, 0, 1, 0},
    {"File Details value", 0, 0, 1, 0},
    {"Transfer value", 0, 0, 1, 0},
    {"Information frame", 0, 0, 1, 0},
    {"Host is value", 0, 0, 1, 0},
    {"Directory:", 0, 0, 0, 0},
    {"File Name:", 0, 0, 0, 0},
    {"File Details:", 0, 0, 0, 0},
    {"Transfer:", 0, 0, 0, 0},
    {"Host is:", 0, 0, 0, 0},
};

void ExpectFollowing(HWND h, const std::vector<QRect>& home, QSize grown) {
    const std::vector<QRect> now = Places(h);
    ASSERT_EQ(now.size(), std::size(kBrowserFollows));
    for (std::size_t i = 0; i < now.size(); ++i) {
        const Follows& f = kBrowserFollows[i];
        // Within a pixel: each edge rounds its own share.
        EXPECT_NEAR(now[i].left(), home[i].left() + f.left * grown.width(), 1) << f.what;
        EXPECT_NEAR(now[i].top(), home[i].top() + f.top * grown.height(), 1) << f.what;
        EXPECT_NEAR(now[i].right(), home[i].right() + f.right * grown.width(), 1) << f.what;
        EXPECT_NEAR(now[i].bottom(), home[i].bottom() + f.bottom * grown.height(), 1) << f.what;
    }
    // The lists share the width exactly, with their gap kept.
    EXPECT_EQ(now[1].left() - now[0].right(), home[1].left() - home[0].right());
    EXPECT_EQ(now[0].width() + now[1].width(), home[0].width() + home[1].width() + grown.width());
    // The buttons and check boxes stay under their lists.
    for (int under : {2, 3, 7, 8}) EXPECT_GE(now[under].top(), now[13].bottom()) << kBrowserFollows[under].what;
    for (int under : {4, 5, 6, 9, 10, 11}) {
        EXPECT_GE(now[under].top(), now[14].bottom()) << kBrowserFollows[under].what;
        EXPECT_GE(now[under].left(), now[13].right()) << kBrowserFollows[under].what;
    }
    // Nothing in the bottom rows covers another, however large the window.
    const std::vector<int> bottom = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (std::size_t a = 0; a < bottom.size(); ++a) {
        for (std::size_t b = a + 1; b < bottom.size(); ++b) {
            EXPECT_FALSE(now[bottom[a]].intersects(now[bottom[b]]))
                << kBrowserFollows[bottom[a]].what << " / " << kBrowserFollows[bottom[b]].what;
        }
    }
}

TEST_F(BrowserWindow, ResizesAndMaximisesWithItsControlsFollowing) {
    HWND h = OpenBrowser();
    QWidget* w = DlgWidget(h);
    const QSize smallest = w->size();
    const std::vector<QRect> home = Places(h);
    EXPECT_EQ(w->minimumSize(), smallest);
    EXPECT_GT(w->maximumWidth(), 10000);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);

    for (QSize grown : {QSize(200, 150), QSize(333, 77), QSize(1, 1)}) {
        ResizeTo(h, smallest + grown);
        ExpectFollowing(h, home, grown);
    }
    ResizeTo(h, smallest - QSize(40, 40));
    EXPECT_EQ(w->size(), smallest);
    EXPECT_EQ(Places(h), home) << "at the template's size every control is where the template puts it";

    const QRect screen = w->screen()->availableGeometry();
    if (screen.width() > smallest.width() && screen.height() > smallest.height()) {
        ShowWindow(h, SW_SHOWMAXIMIZED);
        ASSERT_TRUE(WaitFor([&] { return IsZoomed(h) && w->size() != smallest; }, 3000));
        ExpectFollowing(h, home, w->size() - smallest);
        ShowWindow(h, SW_RESTORE);
        ASSERT_TRUE(WaitFor([&] { return !IsZoomed(h) && w->size() == smallest; }, 3000));
        EXPECT_EQ(Places(h), home);
    }
    // The other dialogs keep the size their templates give.
    for (int id : {IDD_SELECTHOST, IDD_SEARCHPORTS, IDD_ABOUT})
        EXPECT_FALSE(FindDialogTemplate(id)->style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) << id;
}

// A user dragging the frame back and forth while a listing and a file arrive:
// the fetch and the download end as they would have, the file whole. While
// replies come at once the window takes its turns seldom; one late reply in
// the middle of the file keeps the download waiting long enough for the
// drag to go on inside that wait too, however fast the machine.
TEST_F(BrowserWindow, ResizingWhileItFetchesAndDownloadsIsSafe) {
    const std::string data = uitest::PatternBytes(3u << 20, 7);
    WriteFile("big.bin", data);
    fspserve::Rule late;
    late.match.cmd = fspserve::CC_GET_FILE;
    late.match.path = "big.bin";
    late.match.pos = 3u << 19;
    late.match.times = 1;
    late.action = fspserve::Action::Delay;
    late.delay = std::chrono::milliseconds(250);
    Server().AddRule(late);
    for (int i = 0; i < 300; ++i) WriteFile("many/file" + std::to_string(i), "x");
    HWND h = OpenBrowser();
    QWidget* w = DlgWidget(h);
    const QSize smallest = w->size();
    int resizes = 0;
    int duringWaits = 0;
    QTimer drag;
    drag.setInterval(2);
    QObject::connect(&drag, &QTimer::timeout, [&] {
        w->resize(smallest + QSize(resizes % 7 * 40, resizes % 5 * 30));
        ++resizes;
        if (NET_InBlockingCall()) ++duringWaits;
    });
    drag.start();

    OpenDirItem("many");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Files().size(), 300u);
    uitest::DoubleClickItem(h, IDC_DIRLIST, uitest::FindItem(h, IDC_DIRLIST, ".."));
    ASSERT_TRUE(WaitIdle());
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "big.bin"));
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    drag.stop();
    EXPECT_GT(duringWaits, 10) << "the window was resized during the network waits";
    EXPECT_EQ(ReadFile(Downloads() / "big.bin"), data);
    EXPECT_TRUE(dlgtest::Boxes().empty());
    ResizeTo(h, smallest);
    const std::vector<QRect> home = Places(h);
    ResizeTo(h, smallest + QSize(100, 60));
    ExpectFollowing(h, home, QSize(100, 60));
}

// Hovers a list item: the tooltip's text, empty when none shows.
QString Hover(HWND h, int id, int row) {
    auto* v = qobject_cast<QAbstractItemView*>(DlgItemWidget(h, id));
    QToolTip::hideText();
    EXPECT_TRUE(dlgtest::PumpUntil([] { return !QToolTip::isVisible(); }, 2000));
    const QPoint at(v->viewport()->width() / 2, v->visualRect(v->model()->index(row, 0)).center().y());
    QHelpEvent e(QEvent::ToolTip, at, v->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(v->viewport(), &e);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

int SidewaysRange(HWND h, int id) {
    auto* v = qobject_cast<QAbstractItemView*>(DlgItemWidget(h, id));
    v->doItemsLayout();
    dlgtest::Pump();
    return v->horizontalScrollBar()->maximum();
}

// A 255-byte name: hovering shows it whole, the list scrolls to its end, and
// the File Name value holds it whole and shows it whole once there is room.
TEST_F(BrowserWindow, ALongNameCanBeReadWhole) {
    const std::string name = "Proceedings-" + std::string(230, 'n') + "-final.pdf";
    ASSERT_EQ(name.size(), 252u);
    WriteFile(name, "data");
    WriteFile("short.txt", "data");
    HWND h = OpenBrowser();
    const int row = uitest::FindItem(h, IDC_FILELIST, name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Hover(h, IDC_FILELIST, row), QString::fromStdString(name));
    EXPECT_EQ(Hover(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "short.txt")), QString());
    QWidget* list = DlgItemWidget(h, IDC_FILELIST);
    const int text = list->fontMetrics().horizontalAdvance(QString::fromStdString(name));
    const int range = SidewaysRange(h, IDC_FILELIST);
    EXPECT_GE(range + qobject_cast<QAbstractItemView*>(list)->viewport()->width(), text);
    EXPECT_EQ(SidewaysRange(h, IDC_DIRLIST), 0) << "the short directory names need no scrolling";

    uitest::ClickItem(h, IDC_FILELIST, row);
    EXPECT_EQ(uitest::ItemText(h, IDC_FILENAME), name);
    QWidget* value = DlgItemWidget(h, IDC_FILENAME);
    EXPECT_LT(value->width(), value->fontMetrics().horizontalAdvance(QString::fromStdString(name)))
        << "at the smallest size the name is too long for its line";
    // Wide enough for the name: the value line takes the width, and the list
    // scrolls less by what it grew.
    const int before = list->width();
    ResizeTo(h, DlgWidget(h)->size() + QSize(value->fontMetrics().horizontalAdvance(QString::fromStdString(name)), 0));
    EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(QString::fromStdString(name)));
    EXPECT_NEAR(SidewaysRange(h, IDC_FILELIST), range - (list->width() - before), 1);
}

// ---------------------------------------------------------------------------
// Accessibility: the tree of each dialog as assistive technology reads it.

struct Node {
    QAccessible::Role role;
    std::string name;
    std::string labelledBy;  // the name of the label that labels it, if any
    bool operator==(const Node&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Node& n) {
    return os << "{role " << n.role << ", \"" << n.name << "\", labelled by \"" << n.labelledBy << "\"}";
}

std::vector<Node> Tree(HWND h) {
    std::vector<Node> v;
    QAccessibleInterface* dlg = QAccessible::queryAccessibleInterface(DlgWidget(h));
    v.push_back({dlg->role(), dlg->text(QAccessible::Name).toStdString(), ""});
    for (int i = 0; i < dlg->childCount(); ++i) {
        QAccessibleInterface* c = dlg->child(i);
        std::string label;
        for (const auto& [other, rel] : c->relations(QAccessible::Labelled))
            label = other->text(QAccessible::Name).toStdString();
        v.push_back({c->role(), c->text(QAccessible::Name).toStdString(), label});
    }
    return v;
}

using R = QAccessible::Role;

TEST_F(BrowserWindow, TheBrowserReadsOutEveryControl) {
    WriteFile("README", "data");
    MakeDir("pub");
    HWND h = OpenBrowser();
    uitest::ClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "README"));
    const std::string server = "127.0.0.1\tPort: " + std::to_string(Server().Port());
    const std::string details = uitest::ItemText(h, IDC_FILEDETAILS);
    ASSERT_FALSE(details.empty());
    const std::vector<Node> expected = {
        {R::Dialog, "FSP Directory", ""},
        {R::List, "Directories", ""},
        {R::List, "Files", ""},
        {R::Button, "Refresh", ""},
        {R::Button, "Get All Sub Dirs", ""},
        {R::CheckBox, "Prompt before saving", ""},
        {R::CheckBox, "Append To Existing Files", ""},
        {R::CheckBox, "Keep Long Names", ""},
        {R::Button, "Close", ""},
        {R::Button, "Cancel Transfer", ""},
        {R::Button, "New Site", ""},
        {R::Button, "?", ""},
        {R::Button, "Fetch File(s)", ""},
        {R::StaticText, "/", "Directory:"},
        {R::Grouping, "Directories", ""},
        {R::Grouping, "Files", ""},
        {R::StaticText, "README", "File Name:"},
        {R::StaticText, details, "File Details:"},
        {R::StaticText, "", "Transfer:"},
        {R::Grouping, "Information", ""},
        {R::StaticText, server, "Host is:"},
        {R::StaticText, "Directory:", ""},
        {R::StaticText, "File Name:", ""},
        {R::StaticText, "File Details:", ""},
        {R::StaticText, "Transfer:", ""},
        {R::StaticText, "Host is:", ""},
    };
    EXPECT_EQ(Tree(h), expected);

    // The lists read their items, as shown.
    auto items = [h](int id) {
        std::vector<std::string> v;
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(DlgItemWidget(h, id));
        for (int i = 0; i < list->childCount(); ++i)
            if (QAccessibleInterface* c = list->child(i); c && c->role() == R::ListItem)
                v.push_back(c->text(QAccessible::Name).toStdString());
        return v;
    };
    EXPECT_EQ(items(IDC_DIRLIST), Dirs());
    EXPECT_EQ(items(IDC_FILELIST), Files());
    // The check boxes read their state.
    QAccessibleInterface* append = QAccessible::queryAccessibleInterface(DlgItemWidget(h, IDC_APPEND));
    EXPECT_TRUE(append->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(DlgItemWidget(h, IDC_PROMPT))->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(DlgItemWidget(h, IDC_LONGNAMES))->state().checked);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(DlgItemWidget(h, IDC_CANCELTRANSFER))->state().disabled);
}

TEST_F(BrowserWindow, TheOtherDialogsReadOutEveryControl) {
    std::vector<Node> host, search, about;
    bool fixed = true;
    auto isFixed = [](HWND d) { return DlgWidget(d)->minimumSize() == DlgWidget(d)->maximumSize(); };
    WhenModal("Connect to...", [&](HWND d) {
        host = Tree(d);
        fixed = fixed && isFixed(d);
        WhenModal("Search for Port...", [&](HWND s) {
            search = Tree(s);
            fixed = fixed && isFixed(s);
            uitest::ClickButton(s, IDC_CANCEL);
        });
        dlgtest::ExpectMessageBox("No port was found", IDOK);
        uitest::ClickButton(d, IDC_SEARCHPORT);
        uitest::ClickButton(d, IDCANCEL);
    });
    HWND h = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                               reinterpret_cast<LPARAM>(&BrowserState()));
    ASSERT_TRUE(WaitFor([&] { return !search.empty() && !host.empty() && !dlgtest::ActiveModalDialog(); }));
    WhenModal("About Keldar...", [&](HWND a) {
        about = Tree(a);
        fixed = fixed && isFixed(a);
        uitest::ClickButton(a, IDOK);
    });
    uitest::ClickButton(h, IDC_ABOUT);
    ASSERT_TRUE(WaitFor([&] { return !about.empty() && !dlgtest::ActiveModalDialog(); }));
    EXPECT_TRUE(fixed) << "the host dialog, the port search and the About box keep their size";

    const std::vector<Node> expectedHost = {
        {R::Dialog, "Connect to...", ""},   {R::StaticText, "Host:", ""}, {R::StaticText, "Site Name:", ""},
        {R::StaticText, "Port:", ""},       {R::ComboBox, "Host", ""},    {R::EditableText, "Site Name", ""},
        {R::EditableText, "Port", ""},      {R::Button, "OK", ""},        {R::Button, "Cancel", ""},
        {R::Button, "Search For Port", ""},
    };
    EXPECT_EQ(host, expectedHost);
    ASSERT_EQ(search.size(), 9u);
    const std::string probed = search[8].name;  // the last port probed, as it stands
    const std::vector<Node> expectedSearch = {
        {R::Dialog, "Search for Port...", ""},
        {R::Button, "Search", ""},
        {R::Button, "Cancel", ""},
        {R::Grouping, "From", ""},
        {R::EditableText, "From", ""},
        {R::Grouping, "To", ""},
        {R::EditableText, "To", ""},
        {R::Grouping, "Port", ""},
        {R::StaticText, probed, "Port"},
    };
    EXPECT_EQ(search, expectedSearch);
    const std::vector<Node> expectedAbout = {
        {R::Dialog, "About Keldar...", ""},
        {R::Button, "OK", ""},
        {R::StaticText, "Keldar V1.2\nWindows Sockets FSP Download Application", ""},
    };
    EXPECT_EQ(about, expectedAbout);
    DestroyWindow(h);
}

}  // namespace
