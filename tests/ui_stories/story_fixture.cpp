/*
 * Runs whole sessions of Keldar through WinMain, with the test's actions played from inside the
 * program's own message loop. SetUp prepares the folders, the title recorder and virtual time;
 * RunKeldar then arms two timers and enters WinMain, and one of the timers starts the story. The
 * free functions are the story's hands and eyes: they send Qt mouse and key events to the widget
 * behind a control id, or read a control through window messages. Titles land in one log shared by
 * all windows, which Titles filters by handle. The stories call StartServer before WriteHostList,
 * because the list carries the port that Port() reports.
 */
#include "story_fixture.h"

#include <utime.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "browser.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "files.h"
#include "keldar.h"
#include "netlib.h"
#include "ui_input.h"

using testsupport::ReadFile;

#ifndef KELDAR_FSPSERVE
#error "KELDAR_FSPSERVE must name the keldar-fspserve executable"
#endif

namespace story {

namespace {

// How long one story may run before the browser is closed under it.
constexpr int kStoryLimitMs = 45000;

// The string is written by its length and in binary mode, so null bytes and line feeds in the data
// arrive unchanged. An existing file is replaced.
void WriteBytes(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << data;
}

// Every title change of every window of the program, with the window.
struct TitleLog {
    std::vector<std::pair<HWND, std::string>> changes;
};
// Only SetUp empties this, so several RunKeldar calls in one test add to the same log.
TitleLog g_titles;

// Installed on the application object, so it sees the events of windows that do not exist yet when
// it is installed.
class TitleRecorder : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::WindowTitleChange) {
            // Child widgets and objects that are no widgets are passed over, as are windows
            // without a dialog handle.
            auto* w = qobject_cast<QWidget*>(o);
            if (HWND h = w && w->isWindow() ? DlgHandle(w) : nullptr)
                g_titles.changes.emplace_back(h, uitest::WindowText(h));
        }
        // False lets the event go on to its window; the recorder only watches.
        return false;
    }
};

}  // namespace

// ---------------------------------------------------------------------------

void StoryTest::SetUp() {
    UiFixture::SetUp();
    // A fatal failure in the base only returns from the base's SetUp, so it has to be looked for
    // here.
    if (HasFatalFailure()) return;
    fs::create_directory(work_);
    fs::create_directory(Config() / "keldar");
    // Comes after the base has entered its downloads folder, so the story's folder is the one in
    // effect. TearDown leaves it before the base leaves its own.
    inWork_.emplace(work_);

    g_titles.changes.clear();
    recorder_ = std::make_unique<TitleRecorder>();
    qApp->installEventFilter(recorder_.get());
    // The base owns the hook and keeps it until its TearDown, so the pointer holds for the whole
    // story.
    vt_ = &UseVirtualTime(kGraceMs);
}

void StoryTest::TearDown() {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, in which case there may be no
    // recorder.
    if (recorder_) qApp->removeEventFilter(recorder_.get());
    recorder_.reset();
    if (HasFailure()) {
        const auto& lines = debug_.Lines();
        // With 75 lines captured, from is 15 and the last 60 are shown. A log of 60 lines or fewer
        // is shown whole, which also keeps the unsigned subtraction from wrapping.
        const std::size_t from = lines.size() > 60 ? lines.size() - 60 : 0;
        std::string tail;
        for (std::size_t i = from; i < lines.size(); ++i) tail += lines[i];
        ADD_FAILURE() << "last debug lines:\n" << tail;
    }
    if (server_.Running()) {
        EXPECT_EQ(server_.Stop(), 0) << "keldar-fspserve did not end cleanly";
    }
    inWork_.reset();
    UiFixture::TearDown();
}

void StoryTest::Serve(const std::string& rel, const std::string& contents, std::optional<std::time_t> mtime) {
    const fs::path p = served_ / rel;
    fs::create_directories(p.parent_path());
    WriteBytes(p, contents);
    // The time is set after the contents, since writing the file would change it again. Access and
    // modification time get the same value.
    if (mtime) {
        utimbuf t{*mtime, *mtime};
        ::utime(p.c_str(), &t);
    }
}

void StoryTest::ServeDir(const std::string& rel) { fs::create_directories(served_ / rel); }

std::string StoryTest::Served(const std::string& rel) const { return ReadFile(served_ / rel); }

void StoryTest::StartServer(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--key-hold", "0", "--seed", "4242"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(served_.Path().string());
    std::string error;
    // A failed ASSERT returns from this method only; a story that must not go on wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(server_.Start(KELDAR_FSPSERVE, args, &error)) << error;
}

void StoryTest::Control(const std::string& line) {
    EXPECT_TRUE(server_.Control(line)) << "the server did not confirm '" << line << "'";
}

void StoryTest::WriteHostList(const std::vector<Site>& sites) {
    std::string ini = "[Host List]\n";
    for (const Site& s : sites) ini += s.name + "=1\n";
    // The stories are told in blocks of 768 bytes (their progress, their
    // cancels mid-file); the size found per server has tests of its own.
    for (const Site& s : sites)
        ini += "\n[" + s.name + "]\nHostIP=" + s.hostIP + "\nPort=" + s.port + "\nBlockSize=768\n";
    WriteBytes(Config() / "keldar" / "KELDAR.INI", ini);
}

std::string StoryTest::Local(const std::string& name) const { return ReadFile(work_ / name); }

bool StoryTest::LocalExists(const std::string& name) const {
    std::error_code ec;
    return fs::exists(work_ / name, ec);
}

std::uintmax_t StoryTest::LocalSize(const std::string& name) const {
    std::error_code ec;
    const auto n = fs::file_size(work_ / name, ec);
    // file_size returns the largest possible value on failure, so the error code decides. A
    // missing file and an empty one both give 0.
    return ec ? 0 : n;
}

std::vector<std::string> StoryTest::LocalNames() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(work_)) v.push_back(e.path().filename().string());
    // A directory iterator promises no order, and the stories need a list they can compare.
    // Subfolders are in it too.
    std::sort(v.begin(), v.end());
    return v;
}

// WinMain does not return until the program ends, so the story cannot simply follow the call. A
// timer of 1 ms looks for the moment when the browser is the single open dialog and nothing
// blocks, then plays the story once.
int StoryTest::RunKeldar(const std::function<void(HWND)>& story) {
    bool started = false;
    QTimer start;
    start.setInterval(1);
    QObject::connect(&start, &QTimer::timeout, [&] {
        // Only at the top of the message loop: the browser alone, no modal
        // dialog, no network wait.
        if (started || dlgtest::OpenDialogs().size() != 1 || dlgtest::ActiveModalDialog() || NET_InBlockingCall())
            return;
        // Set before the story is played: its nested message loops deliver timer events too, and
        // the story must not start a second time inside itself.
        started = true;
        start.stop();
        HWND hBrowser = FindBrowser();
        story(hBrowser);
        if (IsWindow(hBrowser) && IsWindowVisible(hBrowser)) {
            ADD_FAILURE() << "the story ended with Keldar still open";
            SendMessage(hBrowser, WM_CLOSE, 0, 0);
        }
    });
    // QTimer runs on the real clock, so the limit is 45 real seconds however far virtual time has
    // moved. It counts for one run, not for the whole test.
    QTimer limit;
    limit.setSingleShot(true);
    limit.setInterval(kStoryLimitMs);
    QObject::connect(&limit, &QTimer::timeout, [] {
        ADD_FAILURE() << "the story ran out of time; closing Keldar";
        if (HWND h = FindBrowser()) SendMessage(h, WM_CLOSE, 0, 0);
    });
    start.start();
    limit.start();
    char cmdLine[] = "";
    const int rc = WinMain(DlgGetInstance(), nullptr, cmdLine, SW_SHOWNORMAL);
    // If WinMain returned early, the story and all its checks would be skipped without a sound;
    // this makes that a failure.
    EXPECT_TRUE(started) << "the browser never came up by itself";
    EXPECT_TRUE(dlgtest::OpenDialogs().empty()) << "windows left open after Keldar ended";
    return rc;
}

std::vector<std::string> StoryTest::Titles(HWND h) const {
    std::vector<std::string> v;
    for (const auto& [w, t] : g_titles.changes)
        if (w == h) v.push_back(t);
    return v;
}

bool StoryTest::WaitBrowserIdle(HWND h, const std::string& title, int timeoutMs) {
    // What the last action posted runs first, as the message loop would run it.
    dlgtest::Pump(h);
    // The conditions must hold together in one check. Unlike UiFixture::WaitIdle, this one also
    // takes an open modal dialog as a sign that the browser is busy.
    return WaitFor(
        [h, title] {
            return uitest::WindowText(h) == title && uitest::ItemEnabled(h, IDC_REFRESH) &&
                   !dlgtest::ActiveModalDialog() && !NET_InBlockingCall();
        },
        timeoutMs);
}

// ---------------------------------------------------------------------------

namespace {

QWidget* MouseTarget(HWND hDlg, int id) { return testsupport::MouseTarget(DlgItemWidget(hDlg, id)); }

QPoint RowCenter(HWND hDlg, int listId, int row) {
    auto* v = qobject_cast<QAbstractItemView*>(DlgItemWidget(hDlg, listId));
    if (!v) return {};
    const QModelIndex mi = v->model()->index(row, 0);
    // Scrolling comes first, because visualRect is in viewport coordinates and changes with it.
    v->scrollTo(mi);
    return v->visualRect(mi).intersected(v->viewport()->rect()).center();  // where it shows
}

// GoogleTest's fatal assertions need a void function, so this one reports the missing item and
// returns -1; the callers stop on that with their own ASSERT_GE.
int RowOf(HWND hDlg, int listId, const std::string& text) {
    const int i = uitest::FindItem(hDlg, listId, text);
    EXPECT_GE(i, 0) << "no item '" << text << "' in " << Joined(uitest::ListItems(hDlg, listId));
    return i;
}

}  // namespace

void Click(HWND hDlg, int id, Qt::KeyboardModifiers mods) {
    ASSERT_TRUE(testsupport::Click(hDlg, id, mods)) << "no control " << id;
}

void ClickRow(HWND hDlg, int listId, int row, Qt::KeyboardModifiers mods) {
    QWidget* w = MouseTarget(hDlg, listId);
    ASSERT_NE(w, nullptr) << "no list " << listId;
    ASSERT_GE(row, 0);
    QTest::mouseClick(w, Qt::LeftButton, mods, RowCenter(hDlg, listId, row));
}

void DoubleClickRow(HWND hDlg, int listId, int row) {
    QWidget* w = MouseTarget(hDlg, listId);
    ASSERT_NE(w, nullptr) << "no list " << listId;
    ASSERT_GE(row, 0);
    // Worked out once, so that both clicks hit the same point even if the first one scrolls the
    // list.
    const QPoint p = RowCenter(hDlg, listId, row);
    QTest::mouseClick(w, Qt::LeftButton, {}, p);
    QTest::mouseDClick(w, Qt::LeftButton, {}, p);
}

void ClickItem(HWND hDlg, int listId, const std::string& text, Qt::KeyboardModifiers mods) {
    const int row = RowOf(hDlg, listId, text);
    ASSERT_GE(row, 0);
    ClickRow(hDlg, listId, row, mods);
}

void DoubleClickItem(HWND hDlg, int listId, const std::string& text) {
    const int row = RowOf(hDlg, listId, text);
    ASSERT_GE(row, 0);
    DoubleClickRow(hDlg, listId, row);
}

void TypeInto(HWND hDlg, int id, const std::string& text) {
    QWidget* w = DlgItemWidget(hDlg, id);
    ASSERT_NE(w, nullptr) << "no control " << id;
    // Selecting everything lets the first typed key replace the old text. With an empty text no
    // key follows and the old text stays.
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(w, QString::fromStdString(text));
    // Keys reach a control through the message loop's dialog keyboard handling.
    dlgtest::Pump(hDlg);
}

void PressKey(HWND hDlg, int id, int key, Qt::KeyboardModifiers mods) {
    QWidget* w = DlgItemWidget(hDlg, id);
    ASSERT_NE(w, nullptr) << "no control " << id;
    QTest::keyClick(w, static_cast<Qt::Key>(key), mods);
    dlgtest::Pump(hDlg);
}

std::string ComboSelection(HWND hDlg, int id) {
    // Without a selection the answer is CB_ERR, which is -1, and the result is an empty string.
    const LRESULT i = SendDlgItemMessage(hDlg, id, CB_GETCURSEL, 0, 0);
    const auto items = ComboItems(hDlg, id);
    return i >= 0 && static_cast<std::size_t>(i) < items.size() ? items[static_cast<std::size_t>(i)] : std::string();
}

int SelectedCount(HWND hDlg, int listId) {
    return static_cast<int>(SendDlgItemMessage(hDlg, listId, LB_GETSELCOUNT, 0, 0));
}

std::string CaretItem(HWND hDlg, int listId) {
    const LRESULT i = SendDlgItemMessage(hDlg, listId, LB_GETCURSEL, 0, 0);
    const auto items = uitest::ListItems(hDlg, listId);
    return i >= 0 && static_cast<std::size_t>(i) < items.size() ? items[static_cast<std::size_t>(i)] : std::string();
}

// A box in the indeterminate state counts as not checked.
bool Checked(HWND hDlg, int id) { return SendDlgItemMessage(hDlg, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Takes the smallest handle value, whatever the order of OpenDialogs, and so relies on handles
// being given out in rising order. Null when no dialog is open.
HWND FindBrowser() {
    HWND first = nullptr;
    for (HWND h : dlgtest::OpenDialogs())
        if (!first || reinterpret_cast<uintptr_t>(h) < reinterpret_cast<uintptr_t>(first)) first = h;
    return first;
}

// For a.bin at 1536 of 3000 bytes, file 2 of 5, percent is 153600 / 3000 = 51 and the text is
// 'a.bin'  51% (1K) 2/5. The percentage is padded to three places, hence the two blanks. A size of
// 0 gives 0 percent instead of a division by zero.
std::string ProgressTitle(const std::string& local, uint64_t pos, uint64_t size, unsigned num, unsigned of) {
    char buf[512];
    const unsigned long long percent = size ? pos * 100 / size : 0;
    std::snprintf(buf, sizeof buf, "'%s' %3llu%% (%lluK) %u/%u", local.c_str(), percent,
                  static_cast<unsigned long long>(pos / 1024), num, of);
    return buf;
}

// In {a, b, c}, {a, c} is found, while {c, a} fails with a as the missing item, because the search
// for it starts after c.
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted, std::string* missing) {
    auto it = all.begin();
    for (const std::string& w : wanted) {
        it = std::find(it, all.end(), w);
        if (it == all.end()) {
            if (missing) *missing = w;
            return false;
        }
        // Steps past the match, so an item wanted twice must occur twice.
        ++it;
    }
    return true;
}

std::string Joined(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " | ") + x;
    return s;
}

std::string CtimeText(std::time_t t) {
    // ctime returns a buffer that later calls overwrite, so the text is copied at once. It is in
    // local time.
    std::string s = std::ctime(&t);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace story
