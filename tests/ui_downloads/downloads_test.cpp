// The download commands end to end: the real browser offscreen, driven
// through its widgets, against the in-process test server, downloading into
// a temporary current folder. Waits that must last until an action inside
// them are made by the server holding the request, on virtual time.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "fsp.h"
#include "fspserve.h"
#include "sandbox.h"
#include "ui_fixture.h"

namespace fs = std::filesystem;
using fspserve::Action;
using fspserve::Rule;
using uitest::WindowText;

namespace {

Rule DropReplyAt(const std::string& path, uint32_t pos, int times = -1) {
    Rule r;
    r.match.cmd = fspserve::CC_GET_FILE;
    r.match.path = path;
    r.match.pos = pos;
    r.match.times = times;
    r.action = Action::DropReply;
    return r;
}

// Until the reply to the request cancelled is on the browser's socket.
void AwaitCancelledReply(const BROWSER_STATE& browser) {
    pollfd p{browser.sHost, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no reply to the cancelled request";
}

class DownloadsTest : public uitest::UiFixture {
protected:
    void WhenFileHeld(const std::string& path, uint32_t pos, std::function<void()> act, bool release = true) {
        WhenHeld(fspserve::CC_GET_FILE, path, pos, std::move(act), release);
    }
    // A file on the server whose contents the test keeps for the comparison.
    void Serve(const std::string& name, std::size_t size, unsigned seed) {
        served_[name] = PatternBytes(size, seed);
        WriteFile(name, served_[name]);
    }
    const std::string& Served(const std::string& name) { return served_.at(name); }

    bool Selected(const std::string& item) {
        const int i = uitest::FindItem(Browser(), IDC_FILELIST, item);
        return i >= 0 && SendDlgItemMessage(Browser(), IDC_FILELIST, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0;
    }
    std::vector<std::string> SelectedFiles() {
        std::vector<std::string> v;
        for (const std::string& f : Files())
            if (Selected(f)) v.push_back(f);
        return v;
    }
    // A click on a list item as the window system delivers it: through the
    // top-level window, so that the list takes the focus as well (a click sent
    // to the list itself leaves the focus where it was, and "&Fetch File(s)"
    // follows the focus).
    void ClickListItem(int listId, const std::string& name, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        auto* view = qobject_cast<QAbstractItemView*>(DlgItemWidget(Browser(), listId));
        ASSERT_NE(view, nullptr);
        const int i = uitest::FindItem(Browser(), listId, name);
        ASSERT_GE(i, 0) << "no item '" << name << "'";
        const QModelIndex mi = view->model()->index(i, 0);
        view->scrollTo(mi);
        QWidget* top = view->window();
        QWindow* win = top->windowHandle();
        ASSERT_NE(win, nullptr);
        const QPoint at =
            view->viewport()->mapTo(top, view->visualRect(mi).intersected(view->viewport()->rect()).center());
        const QPointF local(at), global(top->mapToGlobal(at));
        for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(t, local, local, global, Qt::LeftButton,
                          t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, mods);
            QGuiApplication::sendEvent(win, &e);
        }
    }
    void ClickFile(const std::string& name, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        ClickListItem(IDC_FILELIST, name, mods);
    }
    // Click on the first, Ctrl+click on the others.
    void SelectFiles(const std::vector<std::string>& names) {
        for (std::size_t i = 0; i < names.size(); ++i) ClickFile(names[i], i ? Qt::ControlModifier : Qt::NoModifier);
    }
    // "&Fetch File(s)" and the whole command it posts.
    void Fetch() {
        uitest::ClickButton(Browser(), IDC_FETCH);
        dlgtest::Pump();
        EXPECT_TRUE(WaitIdle()) << "title " << WindowText(Browser());
    }
    void ClickCancelTransfer() { uitest::ClickButton(Browser(), IDC_CANCELTRANSFER); }
    bool Checked(int id) { return SendDlgItemMessage(Browser(), id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void SetCheck(int id, bool on) {
        if (Checked(id) != on) uitest::ClickButton(Browser(), id);
        ASSERT_EQ(Checked(id), on);
    }
    // Positions of the file requests for a path, in order.
    std::vector<uint32_t> FilePositions(const std::string& path) {
        std::vector<uint32_t> v;
        for (const auto& r : Server().Log())
            if (r.cmd == fspserve::CC_GET_FILE && r.path == path) v.push_back(r.pos);
        return v;
    }
    std::size_t RequestsAt(const std::string& path, uint32_t pos) {
        const auto v = FilePositions(path);
        return static_cast<std::size_t>(std::count(v.begin(), v.end(), pos));
    }
    bool ServerSaw(const std::string& path, uint32_t pos) {
        const auto v = FilePositions(path);
        return std::find(v.begin(), v.end(), pos) != v.end();
    }
    static std::set<std::string> LocalNames(const fs::path& dir = fs::current_path()) {
        std::set<std::string> s;
        for (const auto& e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
        return s;
    }

    // Selects every file of the list and fetches them: each served file
    // arrives under its local name, and nothing else lands.
    void FetchAllExpecting(const std::map<std::string, std::string>& localOf) {
        ClickFile(Files().front());
        ClickFile(Files().back(), Qt::ShiftModifier);
        Fetch();
        std::set<std::string> want;
        for (const auto& [remote, local] : localOf) {
            EXPECT_TRUE(SameBytes(ReadLocal(local), Served(remote))) << local;
            want.insert(local);
        }
        EXPECT_EQ(LocalNames(), want);
        EXPECT_TRUE(SelectedFiles().empty());
    }

    // Records the browser's title at every network wait from now on: the
    // progress as the user sees it between blocks.
    void RecordTitles() {
        OnEveryWait([this] {
            const std::string t = WindowText(Browser());
            if (titles_.empty() || titles_.back() != t) titles_.push_back(t);
        });
    }
    bool SawTitle(const std::string& t) const { return std::find(titles_.begin(), titles_.end(), t) != titles_.end(); }
    // Position of a title among those recorded (their count when absent).
    std::ptrdiff_t TitleAt(const std::string& t) const {
        return std::find(titles_.begin(), titles_.end(), t) - titles_.begin();
    }
    // The current folder of the test, as the file dialog reports folders.
    fs::path Here() const { return fs::canonical(Downloads()); }

    std::map<std::string, std::string> served_;
    std::vector<std::string> titles_;
};

TEST_F(DownloadsTest, DoubleClickFetchesThatFileAlone) {
    Serve("a.txt", 3000, 1);
    Serve("b.bin", 5000, 2);
    OpenBrowser();
    SelectFiles({"a.txt", "b.bin"});
    RecordTitles();
    uitest::DoubleClickItem(Browser(), IDC_FILELIST, uitest::FindItem(Browser(), IDC_FILELIST, "b.bin"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(LocalNames(), std::set<std::string>{"b.bin"});
    EXPECT_TRUE(SameBytes(ReadLocal("b.bin"), Served("b.bin")));
    EXPECT_TRUE(SawTitle("'b.bin'   0% (0K) 1/1"));
    EXPECT_TRUE(SawTitle("'b.bin'  15% (0K) 1/1"));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_FILE, "a.txt"), 0u);
}

TEST_F(DownloadsTest, SelectedFilesAreFetchedInListOrderAndDeselected) {
    Serve("one.txt", 1000, 3);
    Serve("Two.dat", 2304, 4);  // three full blocks, then the empty last one
    Serve("zero.bin", 0, 5);
    Serve("left.txt", 10, 6);
    OpenBrowser();
    SelectFiles({"zero.bin", "one.txt", "Two.dat"});
    RecordTitles();
    Fetch();
    for (const char* f : {"one.txt", "Two.dat", "zero.bin"}) EXPECT_TRUE(SameBytes(ReadLocal(f), Served(f))) << f;
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"one.txt", "Two.dat", "zero.bin"}));
    EXPECT_TRUE(SelectedFiles().empty());
    EXPECT_EQ(WindowText(Browser()), "FSP Directory");
    // List order, each file counted against the three.
    EXPECT_TRUE(SawTitle("'one.txt'   0% (0K) 1/3"));
    EXPECT_TRUE(SawTitle("'Two.dat'  66% (1K) 2/3"));
    EXPECT_TRUE(SawTitle("'zero.bin'   0% (0K) 3/3"));
    EXPECT_LT(TitleAt("'one.txt'   0% (0K) 1/3"), TitleAt("'Two.dat'   0% (0K) 2/3"));
    EXPECT_LT(TitleAt("'Two.dat'   0% (0K) 2/3"), TitleAt("'zero.bin'   0% (0K) 3/3"));
    EXPECT_EQ(FilePositions("Two.dat"), (std::vector<uint32_t>{0, 768, 1536, 2304}));
}

// A command takes every selected file, far past any fixed number: all arrive
// in list order, each title counts it against all of them, and the failure
// box works for a file past the first hundreds as for the first.
TEST_F(DownloadsTest, EverySelectedFileIsFetchedInOneCommand) {
    constexpr int kFiles = 1000;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        names.push_back(name);
        Serve(name, 1 + i % 900, 100 + i);
    }
    fspserve::Rule refused;
    refused.match.cmd = fspserve::CC_GET_FILE;
    refused.match.path = "f700.txt";
    refused.action = Action::Error;
    Server().AddRule(refused);
    OpenBrowser();

    struct Pass {
        const char* what;
        int answer;     // to the failure box of f700.txt
        int lastTried;  // the last file asked for
    };
    for (const Pass& pass : {Pass{"OK goes on", IDOK, kFiles - 1}, Pass{"Cancel stops", IDCANCEL, 700}}) {
        SCOPED_TRACE(pass.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove(e.path());
        Server().ClearLog();
        titles_.clear();
        ClickFile(names.front());
        ClickFile(names.back(), Qt::ShiftModifier);
        ASSERT_EQ(SelectedFiles().size(), static_cast<std::size_t>(kFiles));
        RecordTitles();
        dlgtest::ExpectMessageBox("Unable to download 'f700.txt', continue?", pass.answer);
        Fetch();
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());

        for (int i = 0; i <= pass.lastTried; ++i) {
            if (i == 700) continue;
            EXPECT_TRUE(SameBytes(ReadLocal(names[i]), Served(names[i]))) << names[i];
        }
        // The refused file brought no byte.
        std::set<std::string> got = LocalNames();
        if (got.erase("f700.txt")) {
            EXPECT_EQ(ReadLocal("f700.txt"), "");
        }
        std::set<std::string> want(names.begin(), names.begin() + pass.lastTried + 1);
        want.erase("f700.txt");
        EXPECT_EQ(got, want);
        // OK: only the failed file stays selected; Cancel: none, and nothing
        // after it was asked for.
        EXPECT_EQ(SelectedFiles(),
                  pass.answer == IDOK ? std::vector<std::string>{"f700.txt"} : std::vector<std::string>{});
        if (pass.answer == IDCANCEL) {
            EXPECT_EQ(CountRequests(fspserve::CC_GET_FILE, "f701.txt"), 0u);
        }
        EXPECT_EQ(WindowText(Browser()), "FSP Directory");

        // Every progress title names the file of its number, out of all of them,
        // and the numbers only go up.
        int last = 0;
        std::set<int> numbers;
        for (const std::string& t : titles_) {
            const std::size_t close = t.rfind('\'');
            const std::size_t slash = t.rfind('/');
            if (t.empty() || t[0] != '\'' || close == 0 || slash == std::string::npos) continue;
            const int n = std::stoi(t.substr(t.rfind(' ', slash) + 1));
            EXPECT_EQ(t.substr(slash + 1), std::to_string(kFiles)) << t;
            ASSERT_GE(n, 1) << t;
            ASSERT_LE(n, kFiles) << t;
            EXPECT_EQ(t.substr(1, close - 1), names[n - 1]) << t;
            EXPECT_GE(n, last) << t;
            last = n;
            numbers.insert(n);
        }
        EXPECT_EQ(static_cast<int>(numbers.size()), pass.lastTried + 1);
        EXPECT_EQ(last, pass.lastTried + 1);
        SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    }
}

// The 8.3 name counts characters: no character is cut in two, so the local
// names stay readable UTF-8.
TEST_F(DownloadsTest, NonAsciiNamesArriveUnderWholeCharacters) {
    const std::map<std::string, std::string> expected = {
        {"abcdefg\u00e9-long.txt", "abcdefg\u00e9.txt"},
        {"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt",
         "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt"},
        {"\u00fcberlange-datei", "\u00fcberlang.e-d"},
    };
    unsigned seed = 40;
    for (const auto& [remote, local] : expected) Serve(remote, 900, ++seed);
    OpenBrowser();
    FetchAllExpecting(expected);
}

struct CancelCase {
    const char* what;
    const char* cancelled;  // the file whose transfer is cancelled
    uint32_t at;            // while the reply to this position is awaited
    const char* box;
    int answer;
    std::vector<std::string> fetched;        // complete afterwards
    std::vector<std::string> stillSelected;  // afterwards
    bool thirdRequested;
};

TEST_F(DownloadsTest, CancelTransferStopsTheCurrentFileAndAsks) {
    const std::vector<CancelCase> cases = {
        {"second of three, OK",
         "f2.bin",
         768,
         "Unable to download 'f2.bin', continue?",
         IDOK,
         {"f1.bin", "f3.bin"},
         {"f2.bin"},
         true},
        {"second of three, Cancel",
         "f2.bin",
         768,
         "Unable to download 'f2.bin', continue?",
         IDCANCEL,
         {"f1.bin"},
         {},
         false},
        {"last file, OK", "f3.bin", 768, "Unable to download 'f3.bin'.", IDOK, {"f1.bin", "f2.bin"}, {"f3.bin"}, true},
        {"last file, Cancel", "f3.bin", 768, "Unable to download 'f3.bin'.", IDCANCEL, {"f1.bin", "f2.bin"}, {}, true},
        // The reply to the abandoned request may still come, after the next
        // file has started: it must not be taken for that file's data.
        {"second of three at its first block, OK",
         "f2.bin",
         0,
         "Unable to download 'f2.bin', continue?",
         IDOK,
         {"f1.bin", "f3.bin"},
         {"f2.bin"},
         true},
    };
    for (const char* f : {"f1.bin", "f2.bin", "f3.bin"}) Serve(f, 4000, static_cast<unsigned>(f[1]));
    OpenBrowser();
    // A request at the start of a file that stays unanswered is given up
    // after six tries: real time enough for the Cancel however loaded the machine.
    UseVirtualTime(250);
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove(e.path());
        Server().ClearRules();
        Server().ClearLog();
        // The request awaited when Cancel comes is held: the wait goes on until Cancel.
        WhenFileHeld(
            c.cancelled, c.at, [&] { ClickCancelTransfer(); }, false);
        // While the box shows, the late reply arrives.
        dlgtest::ExpectMessageBox(c.box, c.answer, [this] {
            Server().ReleaseHeld();
            AwaitCancelledReply(BrowserState());
        });
        SelectFiles({"f1.bin", "f2.bin", "f3.bin"});
        Fetch();
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        for (const std::string& f : c.fetched) EXPECT_TRUE(SameBytes(ReadLocal(f), Served(f))) << f;
        // The cancelled file keeps the block that came.
        EXPECT_TRUE(SameBytes(ReadLocal(c.cancelled), Served(c.cancelled).substr(0, c.at)));
        EXPECT_EQ(SelectedFiles(), c.stillSelected);
        EXPECT_EQ(CountRequests(fspserve::CC_GET_FILE, "f3.bin") > 0, c.thirdRequested);
        if (!c.thirdRequested) {
            EXPECT_FALSE(fs::exists("f3.bin"));
        }
        ASSERT_FALSE(dlgtest::Boxes().empty());
        const auto& box = dlgtest::Boxes().back();
        EXPECT_EQ(box.owner, Browser());
        EXPECT_EQ(box.caption, "Keldar");
        EXPECT_EQ(box.type, static_cast<UINT>(MB_OKCANCEL | MB_ICONEXCLAMATION));
        EXPECT_EQ(WindowText(Browser()), "FSP Directory");
        SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    }
}

TEST_F(DownloadsTest, ResumeWithAppendOrFetchAnewUnderAUniqueName) {
    Serve("big.bin", 20000, 9);
    OpenBrowser();
    UseVirtualTime();

    // Interrupted at the sixth block: the request for position 3840 is held,
    // and Cancel comes while the program waits for it.
    WhenFileHeld("big.bin", 3840, [&] { ClickCancelTransfer(); });
    dlgtest::ExpectMessageBox("Unable to download 'big.bin'.", IDOK);
    SelectFiles({"big.bin"});
    Fetch();
    const std::string partial = Served("big.bin").substr(0, 3840);
    ASSERT_TRUE(SameBytes(ReadLocal("big.bin"), partial));
    EXPECT_TRUE(Selected("big.bin"));

    // Append off: fetched anew under a unique name, the partial file untouched.
    SetCheck(IDC_APPEND, false);
    Server().ClearLog();
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal("big000.bin"), Served("big.bin")));
    EXPECT_TRUE(SameBytes(ReadLocal("big.bin"), partial));
    EXPECT_EQ(FilePositions("big.bin").front(), 0u);
    EXPECT_EQ(RequestsAt("big.bin", 0), 1u);

    // Append on: the comparison of the first block and of the block that
    // ends the local file, then on from the local length.
    SetCheck(IDC_APPEND, true);
    SelectFiles({"big.bin"});
    Server().ClearLog();
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal("big.bin"), Served("big.bin")));
    const auto pos = FilePositions("big.bin");
    ASSERT_GE(pos.size(), 3u);
    EXPECT_EQ(pos[0], 0u);  // the comparison
    EXPECT_EQ(pos[1], 3072u);
    EXPECT_EQ(pos[2], 3840u);  // the transfer continues
    EXPECT_EQ(std::count(pos.begin(), pos.end(), 0u), 1);
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"big.bin", "big000.bin"}));
    EXPECT_FALSE(Selected("big.bin"));
}

TEST_F(DownloadsTest, UntickingAppendDuringACommandActsFromTheNextFile) {
    Serve("p1.bin", 5000, 11);
    Serve("p2.bin", 5000, 12);
    WriteLocal("p1.bin", Served("p1.bin").substr(0, 1000));
    WriteLocal("p2.bin", Served("p2.bin").substr(0, 1000));
    OpenBrowser();
    UseVirtualTime();
    ASSERT_TRUE(Checked(IDC_APPEND));
    const int actions = ActionsRun();
    WhenFileHeld("p1.bin", 1768, [&] { uitest::ClickButton(Browser(), IDC_APPEND); });
    SelectFiles({"p1.bin", "p2.bin"});
    Fetch();
    EXPECT_EQ(ActionsRun(), actions + 1);
    EXPECT_FALSE(Checked(IDC_APPEND));
    EXPECT_TRUE(SameBytes(ReadLocal("p1.bin"), Served("p1.bin")));  // continued: append was on when it started
    EXPECT_TRUE(SameBytes(ReadLocal("p2.bin"), Served("p2.bin").substr(0, 1000)));
    EXPECT_TRUE(SameBytes(ReadLocal("p2000.bin"), Served("p2.bin")));
    EXPECT_EQ(FilePositions("p2.bin").front(), 0u);
    EXPECT_TRUE(SelectedFiles().empty());
}

struct UniqueCase {
    const char* remote;
    const char* local;   // present before, with other contents
    const char* unique;  // where the download lands
};

TEST_F(DownloadsTest, UniqueNamesWithAppendOff) {
    const std::vector<UniqueCase> cases = {
        {"README", "README", "READM000"},
        {"index.html", "index.htm", "index000.htm"},
        {"a.txt", "a.txt", "a000.txt"},
        {"verylongfilename.txt", "verylong.txt", "veryl000.txt"},
    };
    std::vector<std::string> remotes;
    for (const UniqueCase& c : cases) {
        Serve(c.remote, 1500, static_cast<unsigned>(remotes.size() + 20));
        WriteLocal(c.local, "local copy");
        remotes.push_back(c.remote);
    }
    OpenBrowser();
    SetCheck(IDC_APPEND, false);
    SelectFiles(remotes);
    Fetch();
    for (const UniqueCase& c : cases) {
        EXPECT_TRUE(SameBytes(ReadLocal(c.unique), Served(c.remote))) << c.remote;
        EXPECT_EQ(ReadLocal(c.local), "local copy") << c.local;
        // Append off never compares: one request at position 0, the transfer's.
        EXPECT_EQ(RequestsAt(c.remote, 0), 1u);
    }
    EXPECT_EQ(LocalNames().size(), 8u);
    EXPECT_TRUE(SelectedFiles().empty());
}

TEST_F(DownloadsTest, AllUniqueNamesTakenFailsWithoutARequest) {
    Serve("README", 100, 30);
    WriteLocal("README", "mine");
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "READM%03d", i);
        WriteLocal(name, "");
    }
    OpenBrowser();
    SetCheck(IDC_APPEND, false);
    Server().ClearLog();
    dlgtest::ExpectMessageBox("Unable to download 'README'.", IDOK);
    SelectFiles({"README"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_TRUE(Server().Log().empty());
    EXPECT_EQ(ReadLocal("README"), "mine");
    EXPECT_EQ(LocalNames().size(), 1001u);
    EXPECT_TRUE(Selected("README"));
}

TEST_F(DownloadsTest, AppendOnWithADifferentLocalFileComparesOnceThenUsesAUniqueName) {
    Serve("README", 1000, 31);
    WriteLocal("README", "not the remote start");
    OpenBrowser();
    ASSERT_TRUE(Checked(IDC_APPEND));
    Server().ClearLog();
    SelectFiles({"README"});
    Fetch();
    EXPECT_EQ(FilePositions("README"), (std::vector<uint32_t>{0, 0, 768}));  // comparison, then the transfer
    EXPECT_TRUE(SameBytes(ReadLocal("READM000"), Served("README")));
    EXPECT_EQ(ReadLocal("README"), "not the remote start");
}

// Two different files, one 8.3 name, one header: the second is not taken
// for the continuation of the first.
TEST_F(DownloadsTest, SameDerivedNameAndHeaderArriveUnderTwoNames) {
    const std::string header = PatternBytes(768, 80);
    served_["logfile-2026-01.txt"] = header + PatternBytes(4000, 81);
    served_["logfile-2026-02.txt"] = header + PatternBytes(4000, 82);
    for (const auto& [name, data] : served_) WriteFile(name, data);
    OpenBrowser();
    ASSERT_TRUE(Checked(IDC_APPEND));
    SelectFiles({"logfile-2026-01.txt", "logfile-2026-02.txt"});
    Fetch();
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"logfile-.txt", "logfi000.txt"}));
    EXPECT_TRUE(SameBytes(ReadLocal("logfile-.txt"), Served("logfile-2026-01.txt")));
    EXPECT_TRUE(SameBytes(ReadLocal("logfi000.txt"), Served("logfile-2026-02.txt")));
    EXPECT_TRUE(SelectedFiles().empty());
}

struct ResumeCase {
    const char* what;
    std::string local;                // README before the command
    const char* lands;                // where the download goes
    std::vector<uint32_t> positions;  // requests for README, the comparison's included
};

// With append on and no prompt, only a local file that is the start of the
// remote one is continued; any other goes untouched and the download lands
// under a unique name.
TEST_F(DownloadsTest, AppendContinuesOnlyATrueStart) {
    const std::string remote = PatternBytes(3000, 83);
    std::string stale = remote.substr(0, 2000);
    stale[1999] ^= 1;
    const std::vector<ResumeCase> cases = {
        {"partial copy", remote.substr(0, 1536), "README", {0, 768, 1536, 2304}},
        {"exact complete copy", remote, "README", {0, 2232, 3000}},
        {"stale copy sharing its first block", stale, "READM000", {0, 1232, 0, 768, 1536, 2304}},
        {"longer than the remote file", remote + "more", "READM000", {0, 768, 1536, 2304}},
        {"empty file: the start of every file", "", "README", {0, 768, 1536, 2304}},
    };
    served_["README"] = remote;
    WriteFile("README", remote);
    OpenBrowser();
    for (const ResumeCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove(e.path());
        WriteLocal("README", c.local);
        Server().ClearLog();
        SelectFiles({"README"});
        Fetch();
        EXPECT_TRUE(dlgtest::Boxes().empty());
        EXPECT_TRUE(SameBytes(ReadLocal(c.lands), remote));
        if (std::string(c.lands) != "README") {
            EXPECT_EQ(ReadLocal("README"), c.local);  // never changed
        }
        EXPECT_EQ(FilePositions("README"), c.positions);
        EXPECT_FALSE(Selected("README"));
    }
}

// With the prompt and append on, a picked file that is not the remote
// start is replaced only after a Yes; No skips it with the failure box.
TEST_F(DownloadsTest, PromptWithAppendAsksBeforeReplacingAnUnrelatedFile) {
    Serve("a.txt", 2000, 84);
    OpenBrowser();
    SetCheck(IDC_PROMPT, true);
    const std::string path = (Here() / "mine.txt").string();
    const std::string question = path + " already exists.\nDo you want to replace it?";

    WriteLocal("mine.txt", "the user's own notes");
    dlgtest::ExpectSaveFile("mine.txt");
    dlgtest::ExpectMessageBox(question, IDNO);
    dlgtest::ExpectMessageBox("Unable to download '" + path + "'.", IDOK);
    SelectFiles({"a.txt"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_EQ(ReadLocal("mine.txt"), "the user's own notes");
    EXPECT_TRUE(Selected("a.txt"));

    dlgtest::ExpectSaveFile("mine.txt");
    dlgtest::ExpectMessageBox(question, IDYES);
    Server().ClearLog();
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_TRUE(SameBytes(ReadLocal("mine.txt"), Served("a.txt")));
    EXPECT_EQ(FilePositions("a.txt"), (std::vector<uint32_t>{0, 0, 768, 1536}));  // comparison, then anew
    EXPECT_FALSE(Selected("a.txt"));
    EXPECT_EQ(LocalNames(), std::set<std::string>{"mine.txt"});
}

// A file that ends before its listed size is reported and kept for a later
// fetch; one that ends beyond it is done, its percentage past 100.
TEST_F(DownloadsTest, FilesEndingShortOfTheirListingAreReportedAndKept) {
    using fspserve::RDTYPE_FILE;
    const std::string shortData = PatternBytes(100, 85), grown = PatternBytes(2000, 86),
                      shrink = PatternBytes(5000, 87);
    Server().SetVirtualDir("/", {{"short.bin", 100000, 0, RDTYPE_FILE},
                                 {"shrink.bin", 5000, 0, RDTYPE_FILE},
                                 {"zgrown.bin", 100, 0, RDTYPE_FILE}});
    Server().SetVirtualFile("/short.bin", shortData);
    Server().SetVirtualFile("/shrink.bin", shrink);
    Server().SetVirtualFile("/zgrown.bin", grown);
    OpenBrowser();
    UseVirtualTime();
    // shrink.bin loses its end on the server while it is fetched.
    WhenFileHeld("shrink.bin", 1536, [&] { Server().SetVirtualFile("/shrink.bin", shrink.substr(0, 2000)); });
    dlgtest::ExpectMessageBox("Unable to download 'short.bin', continue?", IDOK);
    dlgtest::ExpectMessageBox("Unable to download 'shrink.bin', continue?", IDOK);
    RecordTitles();
    SelectFiles({"short.bin", "shrink.bin", "zgrown.bin"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_TRUE(SameBytes(ReadLocal("short.bin"), shortData));
    EXPECT_TRUE(SameBytes(ReadLocal("shrink.bin"), shrink.substr(0, 2000)));
    EXPECT_TRUE(SameBytes(ReadLocal("zgrown.bin"), grown));
    EXPECT_EQ(SelectedFiles(), (std::vector<std::string>{"short.bin", "shrink.bin"}));
    EXPECT_TRUE(SawTitle("'zgrown.bin' 768% (0K) 3/3"));

    // Whole again on the server: the next fetch continues the kept part.
    Server().SetVirtualFile("/shrink.bin", shrink);
    SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    Server().ClearLog();
    SelectFiles({"shrink.bin"});
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal("shrink.bin"), shrink));
    EXPECT_EQ(FilePositions("shrink.bin"), (std::vector<uint32_t>{0, 1232, 2000, 2768, 3536, 4304}));
    EXPECT_FALSE(Selected("shrink.bin"));
}

// Another program puts a hard link to its file `other` in place of `local`.
void SwapInHardLink(const fs::path& local, const fs::path& other) {
    fs::create_hard_link(other, local.string() + ".tmp");
    fs::rename(local.string() + ".tmp", local);
}

// Another program at the local file while it downloads (here inside the
// wait for the second block): the file fails with its usual message and
// stays selected; the user's other file, swapped in under the name, gets
// none of the data.
TEST_F(DownloadsTest, LocalFileChangedWhileDownloadingFails) {
    struct Case {
        const char* what;
        void (*meddle)(const fs::path& local, const fs::path& other);
    };
    const Case cases[] = {
        {"cut", [](const fs::path& l, const fs::path&) { fs::resize_file(l, 100); }},
        {"a hard link to another file swapped in", SwapInHardLink},
    };
    Serve("data.bin", 3000, 91);
    OpenBrowser();
    UseVirtualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path local = Downloads() / "data.bin", other = Downloads() / "mine.txt";
        fs::remove(local);
        WriteLocal(other, "the user's own notes");
        Server().ClearRules();
        Server().ClearLog();
        WhenFileHeld("data.bin", 768, [&] { c.meddle(local, other); });
        dlgtest::ExpectMessageBox("Unable to download 'data.bin'.", IDOK);
        SelectFiles({"data.bin"});
        Fetch();
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_TRUE(Selected("data.bin"));
        EXPECT_EQ(ReadLocal(other), "the user's own notes");
        EXPECT_FALSE(ServerSaw("data.bin", 1536)) << "went on after the change";
        fs::remove(local);
        SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    }
}

// The partial file is changed by another program while its start is being
// compared with the server's (the user sees the wait): what is continued
// would no longer be what was compared, so it is left as it is and the
// download fails, however well the comparison went.
TEST_F(DownloadsTest, PartialFileChangedWhileItIsComparedIsNotContinued) {
    struct Case {
        const char* what;
        void (*meddle)(const fs::path& local, const fs::path& other);
    };
    const Case cases[] = {
        {"grown by a writer", [](const fs::path& l, const fs::path&) { std::ofstream(l, std::ios::app) << "x"; }},
        {"a hard link to another file swapped in", SwapInHardLink},
    };
    Serve("data.bin", 3000, 92);
    OpenBrowser();
    UseVirtualTime();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path local = Downloads() / "data.bin", other = Downloads() / "mine.txt";
        WriteLocal(local, Served("data.bin").substr(0, 1500));
        WriteLocal(other, "the user's own notes");
        Server().ClearRules();
        Server().ClearLog();
        // The comparison asks for the first block and for the one ending at 1500.
        std::string meddled;
        const int nActions = ActionsRun();
        WhenFileHeld("data.bin", 1500 - 768, [&] {
            c.meddle(local, other);
            meddled = ReadLocal(local);
        });
        dlgtest::ExpectMessageBox("Unable to download 'data.bin'.", IDOK);
        SelectFiles({"data.bin"});
        Fetch();
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        ASSERT_EQ(ActionsRun(), nActions + 1);
        EXPECT_TRUE(Selected("data.bin"));
        EXPECT_TRUE(SameBytes(ReadLocal(local), meddled));
        EXPECT_TRUE(SameBytes(ReadLocal(other), "the user's own notes"));
        EXPECT_FALSE(ServerSaw("data.bin", 1500) || ServerSaw("data.bin", 1501)) << "continued after the change";
        fs::remove(local);
        fs::remove(other);
        SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    }
}

// A download continued close to 4 GiB from a server that never ends the
// file stops at the last position 32 bits address: it fails, keeps what
// fitted, and never wraps round to write the file's start again.
TEST_F(DownloadsTest, DownloadNearFourGiBStopsAtTheLastPosition) {
    Server().SetVirtualDir("/", {{"endless", 0xFFFFFFFFu, 0, fspserve::RDTYPE_FILE}});
    Server().SetEndlessFile("/endless");
    // A sparse local start whose first and last blocks are the remote ones,
    // so it is taken for a partial download and continued.
    const uint64_t from = 0xFFFFFFFFull - 2000;
    const fs::path local = Downloads() / "endless";
    {
        std::ofstream f(local, std::ios::binary);
        f << fspserve::EndlessFileBytes(0, 768);
        f.seekp(static_cast<std::streamoff>(from - 768));
        f << fspserve::EndlessFileBytes(from - 768, 768);
    }
    ASSERT_EQ(fs::file_size(local), from);
    OpenBrowser();
    dlgtest::ExpectMessageBox("Unable to download 'endless'.", IDOK);
    SelectFiles({"endless"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_TRUE(Selected("endless"));
    EXPECT_EQ(fs::file_size(local), from + 2 * 768);
    EXPECT_EQ(FilePositions("endless"),
              (std::vector<uint32_t>{0, static_cast<uint32_t>(from - 768), static_cast<uint32_t>(from),
                                     static_cast<uint32_t>(from + 768), static_cast<uint32_t>(from + 1536)}));
    std::ifstream f(local, std::ios::binary);
    f.seekg(static_cast<std::streamoff>(from));
    const std::string tail(std::istreambuf_iterator<char>(f), {});
    EXPECT_TRUE(tail == fspserve::EndlessFileBytes(from, 2 * 768));
}

// A dangling link, a link to a file outside the folder and a FIFO, each
// with the derived name: the download lands beside them under a unique
// name, nothing outside changes, and the program never blocks.
TEST_F(DownloadsTest, LinksAndFifosWithTheDerivedNameAreNeverWrittenThrough) {
    Serve("dangle.txt", 1500, 88);
    Serve("tofile.txt", 1500, 89);
    Serve("fifo.txt", 1500, 90);
    const testsupport::Sandbox outsideDir("outside");  // a folder of its own: runs at once never share it
    const fs::path& outside = outsideDir.Path();
    WriteLocal(outside / "target", Served("tofile.txt").substr(0, 768));  // even the remote's start
    OpenBrowser();
    for (bool append : {true, false}) {
        SCOPED_TRACE(append ? "append on" : "append off");
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove(e.path());
        fs::create_symlink(outside / "missing", "dangle.txt");
        fs::create_symlink(outside / "target", "tofile.txt");
        ASSERT_EQ(::mkfifo("fifo.txt", 0600), 0);
        SetCheck(IDC_APPEND, append);
        SelectFiles({"dangle.txt", "tofile.txt", "fifo.txt"});
        Fetch();
        EXPECT_TRUE(dlgtest::Boxes().empty());
        EXPECT_TRUE(SameBytes(ReadLocal("dangl000.txt"), Served("dangle.txt")));
        EXPECT_TRUE(SameBytes(ReadLocal("tofil000.txt"), Served("tofile.txt")));
        EXPECT_TRUE(SameBytes(ReadLocal("fifo000.txt"), Served("fifo.txt")));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status("dangle.txt")));
        EXPECT_TRUE(fs::is_fifo("fifo.txt"));
        EXPECT_TRUE(SelectedFiles().empty());
    }
    EXPECT_FALSE(fs::exists(outside / "missing"));
    EXPECT_TRUE(SameBytes(ReadLocal(outside / "target"), Served("tofile.txt").substr(0, 768)));
}

// Look-ups ignore case: of two names that differ only in case, both
// commands use the entry listed first.
TEST_F(DownloadsTest, NamesDifferingOnlyInCaseAreEachFetchedToTheirOwnName) {
    using fspserve::RDTYPE_FILE;
    const std::string first = PatternBytes(1000, 70), second = "S" + PatternBytes(1499, 71);
    Server().SetVirtualDir("/", {{"Readme.txt", 1000, 0, RDTYPE_FILE}, {"README.TXT", 1500, 0, RDTYPE_FILE}});
    Server().SetVirtualFile("/Readme.txt", first);
    Server().SetVirtualFile("/README.TXT", second);
    OpenBrowser();
    ASSERT_EQ(Files().size(), 2u);
    SelectFiles({"Readme.txt", "README.TXT"});
    Fetch();
    EXPECT_EQ(LocalNames(), (std::set<std::string>{"Readme.txt", "README.TXT"}));
    EXPECT_TRUE(SameBytes(ReadLocal("Readme.txt"), first));
    EXPECT_TRUE(SameBytes(ReadLocal("README.TXT"), second));
    // Each fetched once from its start, neither continued under the other's name.
    EXPECT_EQ(FilePositions("Readme.txt"), (std::vector<uint32_t>{0, 768}));
    EXPECT_EQ(FilePositions("README.TXT"), (std::vector<uint32_t>{0, 768}));
    EXPECT_TRUE(SelectedFiles().empty());
}

TEST_F(DownloadsTest, CancelDuringTheComparisonSkipsTheFile) {
    Serve("README", 3000, 32);
    WriteLocal("README", Served("README").substr(0, 768));
    OpenBrowser();
    UseVirtualTime(250);  // the held request at position 0 is tried six times: time enough for the Cancel
    Server().ClearLog();
    const int actions = ActionsRun();
    WhenFileHeld("README", 0, [&] { ClickCancelTransfer(); });
    dlgtest::ExpectMessageBox("Unable to download 'README'.", IDOK);
    SelectFiles({"README"});
    Fetch();
    EXPECT_EQ(ActionsRun(), actions + 1);
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_EQ(FilePositions("README"), (std::vector<uint32_t>{0}));  // no transfer started
    EXPECT_EQ(LocalNames(), std::set<std::string>{"README"});
    EXPECT_TRUE(SameBytes(ReadLocal("README"), Served("README").substr(0, 768)));
    // The next command is not affected: it continues the file.
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal("README"), Served("README")));
}

TEST_F(DownloadsTest, PromptOffersTheDerivedNameAndCancelSkipsTheFile) {
    Serve("index.html", 2000, 40);
    OpenBrowser();
    SetCheck(IDC_PROMPT, true);
    dlgtest::ExpectSaveFile(std::nullopt);
    dlgtest::ExpectMessageBox("Unable to download 'index.htm'.", IDOK);
    SelectFiles({"index.html"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    ASSERT_EQ(dlgtest::FileDialogs().size(), 1u);
    const auto& d = dlgtest::FileDialogs()[0];
    EXPECT_EQ(d.offeredName, "index.htm");
    EXPECT_EQ(d.title, "Save File As...");
    EXPECT_EQ(d.owner, Browser());
    EXPECT_EQ(d.folder, Here().string());
    EXPECT_TRUE(LocalNames().empty());
    EXPECT_EQ(CountRequests(fspserve::CC_GET_FILE, "index.html"), 0u);
    EXPECT_TRUE(Selected("index.html"));
}

TEST_F(DownloadsTest, FolderChosenInTheDialogBecomesCurrentForTheNextFiles) {
    Serve("a.txt", 1200, 41);
    Serve("b.bin", 800, 42);
    Serve("c.txt", 300, 43);
    fs::create_directory("sub");
    const fs::path sub = Here() / "sub";
    OpenBrowser();
    SetCheck(IDC_PROMPT, true);
    dlgtest::ExpectSaveFile((sub / "first.txt").string());
    dlgtest::ExpectSaveFile("b.bin");  // taken in the folder the dialog opens in
    SelectFiles({"a.txt", "b.bin"});
    RecordTitles();
    Fetch();
    ASSERT_EQ(dlgtest::FileDialogs().size(), 2u);
    EXPECT_EQ(dlgtest::FileDialogs()[1].folder, sub.string());
    EXPECT_TRUE(SameBytes(ReadLocal(sub / "first.txt"), Served("a.txt")));
    EXPECT_TRUE(SameBytes(ReadLocal(sub / "b.bin"), Served("b.bin")));
    // The progress shows the full path that was chosen.
    EXPECT_TRUE(SawTitle("'" + (sub / "first.txt").string() + "'   0% (0K) 1/2"));
    // Without the prompt, the next file lands there too.
    SetCheck(IDC_PROMPT, false);
    SelectFiles({"c.txt"});
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal(sub / "c.txt"), Served("c.txt")));
    EXPECT_EQ(LocalNames(Here()), std::set<std::string>{"sub"});
}

TEST_F(DownloadsTest, PromptReplacesOnlyAfterConfirmationWhenAppendIsOff) {
    Serve("a.txt", 2000, 44);
    WriteLocal("a.txt", Served("a.txt").substr(0, 500));
    OpenBrowser();
    SetCheck(IDC_PROMPT, true);
    const std::string path = (Here() / "a.txt").string();

    // Append on: the chosen file is the remote's start, so it is continued
    // after the comparison, with no question.
    dlgtest::ExpectSaveFile("a.txt");
    SelectFiles({"a.txt"});
    Server().ClearLog();
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal("a.txt"), Served("a.txt")));
    ASSERT_GE(FilePositions("a.txt").size(), 2u);
    EXPECT_EQ(FilePositions("a.txt")[0], 0u);
    EXPECT_EQ(FilePositions("a.txt")[1], 500u);

    // Append off: the dialog asks first, then the file is written anew.
    WriteLocal("a.txt", "old");
    SetCheck(IDC_APPEND, false);
    dlgtest::ExpectSaveFile("a.txt");
    dlgtest::ExpectMessageBox(path + " already exists.\nDo you want to replace it?", IDYES);
    SelectFiles({"a.txt"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    EXPECT_TRUE(SameBytes(ReadLocal("a.txt"), Served("a.txt")));
}

TEST_F(DownloadsTest, FailureTextForALongPathFitsAndKeepsItsEnd) {
    Serve("x.bin", 100, 45);
    fs::path deep = Here();
    for (char c : {'p', 'q', 'r'}) deep /= std::string(150, c);
    fs::create_directories(deep);
    OpenBrowser();
    Rule err;
    err.match.path = "x.bin";
    err.action = Action::Error;
    Server().AddRule(err);
    SetCheck(IDC_PROMPT, true);
    dlgtest::ExpectSaveFile((deep / "x.bin").string());
    // The box is not scripted (its text is what is checked): it is recorded and cancelled.
    std::vector<std::string> unexpected;
    dlgtest::SetFailureHandler([&](const std::string& what) { unexpected.push_back(what); });
    SelectFiles({"x.bin"});
    Fetch();
    dlgtest::SetFailureHandler([](const std::string& what) { ADD_FAILURE() << "unexpected: " << what; });
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    const std::string text = dlgtest::Boxes()[0].text;
    EXPECT_LE(text.size(), 399u);
    EXPECT_EQ(text.rfind("Unable to download '" + Here().string().substr(0, 10), 0), 0u) << text;
    EXPECT_NE(text.find("..."), std::string::npos) << text;
    const std::string end = "/x.bin'.";
    EXPECT_EQ(text.substr(text.size() - end.size()), end) << text;
    EXPECT_EQ(unexpected.size(), 1u);
}

// Hostile names, in 8.3 form and kept long: ".." and a path that climbs
// fail; every other file, long names included, arrives under its local name
// directly in the current folder.
TEST_F(DownloadsTest, HostileNamesLandInTheCurrentFolderOnly) {
    MakeDir("hostile");  // listed in the root; the scripted content stands in for it
    fspserve::ScriptHostile(Server(), "/hostile");
    fs::create_directories("a/b");
    fs::current_path("a/b");
    const fs::path here = fs::current_path();
    const bool etcHadIt = fs::exists("/etc/evil.sh");
    OpenBrowser();
    OpenDirItem("hostile");
    ASSERT_TRUE(WaitIdle());
    const std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 10u);

    const struct {
        bool longNames;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {false,
         {
             {"/etc/evil.sh", "etcevil.sh"},
             {"ctl\x01\x07\x1b[31mred", "ctl[31mr.ed"},
             {"tab\tand\nnewline", "tabandne.wli"},
             {"not-utf8-\xff\xfe\xc3", "not-utf8.-\xff\xfe"},
             {std::string(107, 'L'), "LLLLLLLL.LLL"},
             {std::string(119, 'M'), "MMMMMMMM.MMM"},
             {std::string(200, 'N'), "NNNNNNNN.NNN"},
             {"a\\b:c*d?e\"f<g>h|i", "abcde\"fg.h|i"},
         }},
        {true,
         {
             {"/etc/evil.sh", "etcevil.sh"},
             {"ctl\x01\x07\x1b[31mred", "ctl[31mred"},
             {"tab\tand\nnewline", "tabandnewline"},
             {"not-utf8-\xff\xfe\xc3", "not-utf8-\xff\xfe\xc3"},
             {std::string(107, 'L'), std::string(107, 'L')},
             {std::string(119, 'M'), std::string(119, 'M')},
             {std::string(200, 'N'), std::string(200, 'N')},
             {"a\\b:c*d?e\"f<g>h|i", "abcde\"fgh|i"},
         }},
    };
    // The name each failure box shows: ".." leaves no local name, so the
    // remote one is shown.
    const std::map<std::string, std::string> failing = {
        {"../../escape.txt", "escape.txt"},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longNames ? "long names" : "8.3 names");
        for (const auto& e : fs::directory_iterator(here)) fs::remove(e.path());
        SetCheck(IDC_LONGNAMES, c.longNames);
        for (const auto& [remote, local] : failing) {
            const bool last = files.back() == remote;
            dlgtest::ExpectMessageBox("Unable to download '" + local + "'" + (last ? "." : ", continue?"), IDOK);
        }
        ClickFile(files.front());
        ClickFile(files.back(), Qt::ShiftModifier);
        Fetch();
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        std::set<std::string> arrived;
        for (const auto& [remote, local] : c.expected) {
            EXPECT_TRUE(SameBytes(ReadLocal(here / local), fspserve::HostileFileContent(remote))) << local;
            EXPECT_FALSE(Selected(remote));
            arrived.insert(local);
        }
        for (const auto& [remote, local] : failing) EXPECT_TRUE(Selected(remote));
        std::set<std::string> got = LocalNames(here);
        got.erase("escape.txt");  // the refused file may have been made, empty
        EXPECT_EQ(got, arrived);
        // Nothing anywhere but directly in the current folder.
        for (const auto& e : fs::recursive_directory_iterator(Here())) {
            if (e.is_directory()) {
                EXPECT_TRUE(e.path() == Here() / "a" || e.path() == here) << e.path();
            } else {
                EXPECT_EQ(e.path().parent_path(), here) << e.path();
            }
        }
        SendDlgItemMessage(Browser(), IDC_FILELIST, LB_SETSEL, FALSE, -1);
    }
    EXPECT_EQ(fs::exists("/etc/evil.sh"), etcHadIt);
}

// Keep Long Names: the server's name, made safe, instead of its 8.3 form.
TEST_F(DownloadsTest, KeepLongNamesKeepsTheServersNames) {
    const std::map<std::string, std::string> plain = {
        {"large-download.iso", "large-download.iso"},
        {"My Holiday Photo.jpg", "MyHolidayPhoto.jpg"},
        {"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt",
         "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d.txt"},
        {".hidden-config", "hidden-config"},
        {std::string(200, 'n') + ".log", std::string(200, 'n') + ".log"},
    };
    unsigned seed = 60;
    for (const auto& [remote, local] : plain) Serve(remote, 2000, ++seed);
    OpenBrowser();
    ASSERT_FALSE(Checked(IDC_LONGNAMES)) << "off by default";
    SetCheck(IDC_LONGNAMES, true);
    FetchAllExpecting(plain);
}

// With Keep Long Names the unique names are name (1).ext, name (2).ext, and
// resume, the copy record, the append rules and Save As work on the long
// name as they do on the 8.3 one.
TEST_F(DownloadsTest, KeepLongNamesUniqueNamesResumeAndSaveAs) {
    Serve("report-final.txt", 5000, 71);
    Serve("big-archive-2027.tar.gz", 20000, 72);
    WriteLocal("report-final.txt", "mine");
    OpenBrowser();
    UseVirtualTime();
    SetCheck(IDC_LONGNAMES, true);

    // A taken name, twice with append off: a new name each time.
    SetCheck(IDC_APPEND, false);
    for (const char* unique : {"report-final (1).txt", "report-final (2).txt"}) {
        SelectFiles({"report-final.txt"});
        Fetch();
        EXPECT_TRUE(SameBytes(ReadLocal(unique), Served("report-final.txt"))) << unique;
    }
    // Append on: the copy under the first new name is the one to go on with;
    // it is complete, so nothing is added and no name is made.
    SetCheck(IDC_APPEND, true);
    SelectFiles({"report-final.txt"});
    Fetch();
    EXPECT_EQ(ReadLocal("report-final.txt"), "mine");
    EXPECT_EQ(LocalNames(),
              (std::set<std::string>{"report-final.txt", "report-final (1).txt", "report-final (2).txt"}));
    EXPECT_TRUE(SameBytes(ReadLocal("report-final (1).txt"), Served("report-final.txt")));

    // Resume: cancelled while the request for the sixth block is held,
    // continued from there.
    const std::string big = "big-archive-2027.tar.gz";
    WhenFileHeld(big, 3840, [&] { ClickCancelTransfer(); });
    dlgtest::ExpectMessageBox("Unable to download '" + big + "'.", IDOK);
    SelectFiles({big});
    Fetch();
    ASSERT_TRUE(SameBytes(ReadLocal(big), Served(big).substr(0, 3840)));
    Server().ClearLog();
    Fetch();
    EXPECT_TRUE(SameBytes(ReadLocal(big), Served(big)));
    const auto pos = FilePositions(big);
    ASSERT_GE(pos.size(), 3u);
    EXPECT_EQ(pos[0], 0u);  // the comparison
    EXPECT_EQ(pos[1], 3072u);
    EXPECT_EQ(pos[2], 3840u);  // the transfer continues
    EXPECT_FALSE(fs::exists("big-archive-2027 (1).tar.gz"));

    // Save As offers the long name.
    SetCheck(IDC_PROMPT, true);
    dlgtest::ExpectSaveFile("picked.gz");
    SelectFiles({big});
    Fetch();
    ASSERT_FALSE(dlgtest::FileDialogs().empty());
    EXPECT_EQ(dlgtest::FileDialogs().back().offeredName, big);
    EXPECT_TRUE(SameBytes(ReadLocal("picked.gz"), Served(big)));
}

TEST_F(DownloadsTest, LossyServerStillDeliversEveryFile) {
    for (const char* f : {"l1.bin", "l2.bin", "l3.bin"}) Serve(f, 30000 + 1000 * (f[1] - '0'), f[1]);
    OpenBrowser();
    NetVirtualTimeHook& vt = UseVirtualTime();
    // The first request of l1.bin is lost nine times: the exchange gives up
    // and asks; Retry goes on.
    Rule first;
    first.match.cmd = fspserve::CC_GET_FILE;
    first.match.path = "l1.bin";
    first.match.pos = 0;
    first.match.times = 9;
    first.action = Action::DropRequest;
    Server().AddRule(first);
    for (Action a : {Action::DropRequest, Action::DropReply, Action::Duplicate, Action::Reorder}) {
        Rule r;
        r.match.rate = a == Action::DropRequest || a == Action::DropReply ? 0.1 : 0.2;
        r.action = a;
        Server().AddRule(r);
    }
    dlgtest::ExpectMessageBox("A timeout has occured whilst receiving 'l1.bin'", IDRETRY);
    SelectFiles({"l1.bin", "l2.bin", "l3.bin"});
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    for (const char* f : {"l1.bin", "l2.bin", "l3.bin"}) EXPECT_TRUE(SameBytes(ReadLocal(f), Served(f))) << f;
    EXPECT_TRUE(SelectedFiles().empty());
    // Losses cost waiting (virtual) time and repeated requests.
    std::size_t faults = 0, dropped = 0;
    for (const auto& r : Server().Log()) {
        if (r.fault) ++faults;
        if (r.outcome == fspserve::Outcome::DroppedByRule) ++dropped;
    }
    EXPECT_GT(faults, 10u);
    EXPECT_GT(dropped, 10u);
    EXPECT_GT(vt.NowMs(), 10000u);
}

TEST_F(DownloadsTest, ClosingDuringADownloadAsksNothingAndStartsNoOtherFile) {
    Serve("c1.bin", 4000, 50);
    Serve("c2.bin", 4000, 51);
    OpenBrowser();
    UseVirtualTime();
    Server().AddRule(DropReplyAt("c1.bin", 768));
    DuringWait([&] { return ServerSaw("c1.bin", 768); }, [&] { uitest::CloseWindowFrame(Browser()); });
    SelectFiles({"c1.bin", "c2.bin"});
    uitest::ClickButton(Browser(), IDC_FETCH);
    dlgtest::Pump();
    EXPECT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }));
    EXPECT_EQ(dlgtest::PendingQuit(), std::optional<int>(0));
    EXPECT_FALSE(BrowserVisible());
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_EQ(CountRequests(fspserve::CC_GET_FILE, "c2.bin"), 0u);
    EXPECT_FALSE(fs::exists("c2.bin"));
    EXPECT_TRUE(SameBytes(ReadLocal("c1.bin"), Served("c1.bin").substr(0, 768)));  // kept for a later resume
}

// "&Fetch File(s)" acts on the list that had the focus last, and on nothing
// before either list has had it.
TEST_F(DownloadsTest, FetchBeforeAnyListHadTheFocusDoesNothing) {
    Serve("top.txt", 10, 60);
    CreateBrowser(false);
    ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 1 && dlgtest::ActiveModalDialog() == nullptr; }));
    dlgtest::Pump();
    ASSERT_EQ(BrowserState().nLastList, 0);
    const uint64_t before = Requests();
    uitest::ClickButton(Browser(), IDC_FETCH);
    dlgtest::Pump();
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(Requests(), before);
    EXPECT_EQ(WindowText(Browser()), "Dir list");
}

TEST_F(DownloadsTest, FetchCommandFollowsTheFocus) {
    MakeDir("sub");
    WriteFile("sub/in.txt", "inside");
    Serve("top.txt", 10, 60);
    OpenBrowser();

    // Files list focused, nothing selected.
    ASSERT_EQ(BrowserState().nLastList, IDC_FILELIST);
    dlgtest::ExpectMessageBox("No file is selected", IDOK);
    Fetch();
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    ASSERT_FALSE(dlgtest::Boxes().empty());
    EXPECT_EQ(dlgtest::Boxes().back().type, static_cast<UINT>(MB_OK));
    EXPECT_EQ(dlgtest::Boxes().back().owner, Browser());
    EXPECT_TRUE(LocalNames().empty());

    // Directories list focused: the selected directory opens.
    ClickListItem(IDC_DIRLIST, "sub");
    ASSERT_EQ(BrowserState().nLastList, IDC_DIRLIST);
    Fetch();
    EXPECT_EQ(uitest::ItemText(Browser(), IDC_CURRDIR), "/sub");
    EXPECT_EQ(Files(), std::vector<std::string>{"in.txt"});
    EXPECT_TRUE(LocalNames().empty());
}

TEST_F(DownloadsTest, GetAllSubDirsFetchesEverythingBelow) {
    MakeDir("a/b/c");
    MakeDir("d");
    WriteFile("a/b/c/deep.txt", "deep");
    OpenBrowser();
    Server().ClearLog();
    uitest::ClickButton(Browser(), IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle());
    for (const char* p : {"a", "a/b", "a/b/c", "d"}) EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, p), 1u) << p;
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 0u);  // the current one is not refetched
    const auto dirs = Dirs();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), "a ->"), dirs.end());
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), "d ->"), dirs.end());
    EXPECT_EQ(BrowserState().nLastList, IDC_DIRLIST);
    EXPECT_TRUE(uitest::ItemEnabled(Browser(), IDC_FETCH));
    EXPECT_FALSE(uitest::ItemEnabled(Browser(), IDC_CANCELTRANSFER));
}

TEST_F(DownloadsTest, CancelStopsGetAllSubDirs) {
    // Scripted, so that the walk's order (the listing's) is known: a, b, c.
    using fspserve::RDTYPE_DIR;
    Server().SetVirtualDir("/", {{"a", 0, 0, RDTYPE_DIR}, {"b", 0, 0, RDTYPE_DIR}, {"c", 0, 0, RDTYPE_DIR}});
    Server().SetVirtualDir("/a", {{"x", 0, 0, RDTYPE_DIR}});
    for (const char* d : {"/a/x", "/b", "/c"}) Server().SetVirtualDir(d, {});
    OpenBrowser();
    UseVirtualTime(250);  // the held request at position 0 is tried six times: time enough for the Cancel
    Server().ClearLog();
    WhenHeld(fspserve::CC_GET_DIR, "a", 0, [&] { ClickCancelTransfer(); });
    dlgtest::ExpectMessageBox("Error receiving directory '/a'", IDOK);
    uitest::ClickButton(Browser(), IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dlgtest::PendingExpectations().empty());
    for (const char* p : {"a/x", "b", "c"}) EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, p), 0u) << p;
    EXPECT_EQ(BrowserState().nLastList, IDC_DIRLIST);
}

TEST_F(DownloadsTest, AboutBoxIsModalOverTheBrowser) {
    OpenBrowser();
    const int actions = ActionsRun();
    bool sawModal = false;
    WhenModal("About Keldar...", [&](HWND h) {
        sawModal = !IsWindowEnabled(Browser());
        uitest::ClickButton(h, IDOK);
    });
    uitest::ClickButton(Browser(), IDC_ABOUT);
    dlgtest::Pump();
    EXPECT_EQ(ActionsRun(), actions + 1);
    EXPECT_TRUE(sawModal);
    EXPECT_EQ(dlgtest::ActiveModalDialog(), nullptr);
    EXPECT_TRUE(IsWindowEnabled(Browser()));
}

}  // namespace
