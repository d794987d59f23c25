// Cost of large directories in the browser, with the real dialog and its
// list widgets (laid out and painted, offscreen), connected to the in-process
// test server on loopback:
//   - FetchAndShow/N: "&Refresh" in a directory of N entries (half of them
//     directories): the listing fetched from the server block by block,
//     decoded into a new list, and both lists emptied and refilled;
//   - Reopen/N: a double-click on that directory once fetched (shown from the
//     tree, no network), then ".." back to the root, the directory left
//     selected again;
//   - ShowDirectory/N: a redisplay alone, as after a fetch.
// Each size runs on its own directory; the summary at the end gives the
// median and spread of five repetitions and
// compares the growth from 500 to 5,000 to 20,000 entries with n log n.
//
// With --tree[=RUNS] it measures instead what a whole tree costs: "Get All
// Sub Dirs" from the root over 40 directories of files (50,000, 200,000 and
// 500,000 entries in all with 44-byte names, and 500,000 with 255-byte
// names) and over 40 directories of empty directories (200,000 entries, most
// of them in lists of two), its time and the growth of the peak resident
// size over the size before the fetch, each run in a fresh process (5 runs
// unless RUNS).
// Needs a platform plugin: QT_QPA_PLATFORM=offscreen is taken when none is set.
#include <QApplication>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "answer_host.h"
#include "browser.h"
#include "dlghook.h"
#include "dlgtest.h"
#include "fsp.h"
#include "fspserve.h"
#include "keldar.h"
#include "printdebug.h"

namespace {

constexpr int kSizes[] = {500, 5000, 20000};

HWND g_hWnd = nullptr;
// The state of the browser the benchmark runs.
BROWSER_STATE g_browser;
bool g_failed = false;

std::string DirName(int n) { return "big" + std::to_string(n); }

// Names in no particular order, so the sorted lists really sort.
std::string EntryName(int i) { return "entry-" + std::to_string((i * 7919) % 100000) + "-" + std::to_string(i); }

std::vector<fspserve::Entry> BigListing(int n) {
    std::vector<fspserve::Entry> v;
    for (int i = 2; i < n; ++i)  // with "." and "..", n entries
        v.push_back({EntryName(i), static_cast<uint32_t>(i * 100), 900000000u + static_cast<uint32_t>(i),
                     (i % 2) ? fspserve::RDTYPE_DIR : fspserve::RDTYPE_FILE});
    return v;
}

void Settle() { QCoreApplication::processEvents(); }

DIR_ENTRY* RootEntry(int n) { return DL_GetEntryPtr(g_browser.dlpRoot, DirName(n).c_str()); }

// Shows the directory of n entries, fetching it if it is not in the tree.
bool Enter(int n) {
    DIR_ENTRY* dep = RootEntry(n);
    if (!dep) return false;
    g_browser.dlpCurrent = g_browser.dlpRoot;
    SendMessage(g_hWnd, UM_OPENDIR, OPENDIR_UPDATE, reinterpret_cast<LPARAM>(dep));
    Settle();
    const DIR_LIST_PTR dlpCurrent = g_browser.dlpCurrent;
    return dlpCurrent && dlpCurrent == DL_GetSubDirList(dep) && DL_GetNumEntries(dlpCurrent) == n;
}

void DoubleClickDir(const std::string& item) {
    const LRESULT at = SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                          reinterpret_cast<LPARAM>(item.c_str()));
    SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    SendMessage(g_hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK), 0);
    Settle();
}

// The size of this run's directory, shown; 0 (the run skipped) if it did not open.
int Start(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    if (Enter(n)) return n;
    state.SkipWithError("the directory did not open");
    return 0;
}

void FetchAndShow(benchmark::State& state) {
    const int n = Start(state);
    if (!n) return;
    for (auto _ : state) {
        SendMessage(g_hWnd, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
        Settle();
        if (!g_browser.dlpCurrent || DL_GetNumEntries(g_browser.dlpCurrent) != n ||
            SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_GETCOUNT, 0, 0) +
                    SendDlgItemMessage(g_hWnd, IDC_FILELIST, LB_GETCOUNT, 0, 0) !=
                n) {
            state.SkipWithError("the refreshed directory is not shown whole");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void Reopen(benchmark::State& state) {
    const int n = Start(state);
    if (!n) return;
    DoubleClickDir("..");
    const std::string item = DirName(n) + szDirMark;
    for (auto _ : state) {
        DoubleClickDir(item);
        if (!g_browser.dlpCurrent || DL_GetNumEntries(g_browser.dlpCurrent) != n) {
            state.SkipWithError("the fetched directory did not open");
            break;
        }
        DoubleClickDir("..");
        if (g_browser.dlpCurrent != g_browser.dlpRoot ||
            SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_GETCURSEL, 0, 0) !=
                SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                   reinterpret_cast<LPARAM>(item.c_str()))) {
            state.SkipWithError("\"..\" did not go back to the directory left");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void ShowDirectory(benchmark::State& state) {
    const int n = Start(state);
    if (!n) return;
    for (auto _ : state) {
        SendMessage(g_hWnd, UM_SHOWDIR, 0, 0);
        Settle();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

// Collects the time per iteration of every repetition, for the growth summary.
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            const std::string name = r.run_name.function_name;
            ms_[name][std::atoi(r.run_name.args.c_str())].push_back(r.GetAdjustedRealTime());
        }
    }
    void PrintGrowth() const {
        const auto nlogn = [](double n) { return n * std::log2(n); };
        const auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        std::printf("\nmilliseconds per iteration, median [min, max] of the repetitions:\n");
        for (const auto& [what, bySize] : ms_) {
            std::printf("%-14s", what.c_str());
            for (const auto& [n, v] : bySize)
                std::printf("  %6d: %8.2f [%.2f, %.2f]", n, median(v), *std::min_element(v.begin(), v.end()),
                            *std::max_element(v.begin(), v.end()));
            std::printf("\n");
        }
        std::printf("\ngrowth of the medians (and of n log n for comparison):\n");
        for (const auto& [what, bySize] : ms_) {
            std::printf("%-14s", what.c_str());
            for (std::size_t i = 1; i < std::size(kSizes); ++i) {
                const auto a = bySize.find(kSizes[i - 1]), b = bySize.find(kSizes[i]);
                if (a == bySize.end() || b == bySize.end()) continue;
                std::printf("  %d->%d: x%.2f (n log n x%.2f)", kSizes[i - 1], kSizes[i],
                            median(b->second) / median(a->second), nlogn(kSizes[i]) / nlogn(kSizes[i - 1]));
            }
            std::printf("\n");
        }
    }

private:
    std::map<std::string, std::map<int, std::vector<double>>> ms_;
};

// ---- The program, started as for a user ------------------------------------

// Everything main does before the browser opens. False after a message.
bool StartProgram() {
    RegisterKeldarResources();
    DlgInstallBlockingHook();
    if (!FSP_Init()) {
        std::fprintf(stderr, "browser_bench: FSP_Init failed\n");
        return false;
    }
    setenv("XDG_CONFIG_HOME", "/nonexistent-keldar-bench", 1);  // no host list
    setenv("XDG_STATE_HOME", "/nonexistent-keldar-bench", 1);   // the check boxes' defaults, nothing kept
    dlgtest::BeginScript();  // any box would be a failure: answered at once, reported
    dlgtest::SetFailureHandler([](const std::string& what) {
        std::fprintf(stderr, "browser_bench: unexpected %s\n", what.c_str());
        g_failed = true;
    });
    return true;
}

// The browser, connected to the server on port, showing its root.
bool OpenBrowser(uint16_t port) {
    AnswerHostDialog(port);
    g_hWnd = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                               reinterpret_cast<LPARAM>(&g_browser));
    const auto rootShown = [] { return g_browser.dlpCurrent && g_browser.dlpCurrent == g_browser.dlpRoot; };
    if (!g_hWnd || !dlgtest::PumpUntil(rootShown, 10000)) {
        std::fprintf(stderr, "browser_bench: the browser did not show the root\n");
        return false;
    }
    dlgtest::PumpUntil([] { return !NET_InBlockingCall(); }, 1000);
    return true;
}

void CloseBrowser() {
    SendMessage(g_hWnd, WM_CLOSE, 0, 0);
    dlgtest::Pump();
    DestroyWindow(g_hWnd);
}

// ---- The whole tree: Get All Sub Dirs below the root ------------------------
// Each run is a process of its own (--tree-run), so that it starts from what
// a user has after connecting; the server runs in another one, so that its
// copy of the listings is not counted as the browser's memory.

constexpr int kTreeDirs = 40;

struct TreeShape {
    int entries;     // wanted in the whole tree
    int nameLen;     // bytes of every name below the root
    bool emptyDirs;  // the 40 list empty directories (a small list each) instead of files
};
constexpr TreeShape kTreeShapes[] = {
    {50000, 44, false}, {200000, 44, false}, {500000, 44, false}, {500000, 255, false}, {200000, 44, true}};

// The root lists the directories with "." and "..".
constexpr int kRootEntries = kTreeDirs + 2;

// Entries each of the 40 directories lists, "." and ".." included. The tree
// stays within its limit, so that no listing is cut and no box is shown.
int PerDir(const TreeShape& t) {
    const int wanted = std::min(t.entries, static_cast<int>(DL_MAX_TREE_ENTRIES)) - kRootEntries;
    // An empty directory costs its entry and its own "." and "..".
    if (t.emptyDirs) return (wanted - kTreeDirs * 2) / (kTreeDirs * 3) + 2;
    return wanted / kTreeDirs;
}

// Entries of the whole tree once every directory is fetched.
uint32_t TreeEntries(const TreeShape& t) {
    const uint32_t listed = uint32_t{kTreeDirs} * PerDir(t);
    return kRootEntries + listed + (t.emptyDirs ? (listed - kTreeDirs * 2) * 2 : 0);
}

std::string TreeDirName(int d) { return "dir" + std::to_string(d); }

// A unique name of exactly len bytes (len >= 16).
std::string TreeFileName(int d, int i, int len) {
    std::string s = "d";  // appended piece by piece: GCC 12 warns wrongly about "d" + ... at -O3
    s += std::to_string(d);
    s += "-f";
    s += std::to_string(i);
    s += '-';
    for (int k = 0; static_cast<int>(s.size()) < len; ++k) s += static_cast<char>('a' + k % 26);
    return s;
}

// Starts the test server in a child process serving the tree t; its port,
// or 0. The server ends once *pCtl is closed.
uint16_t ForkTreeServer(const TreeShape& t, int* pCtl, pid_t* pPid) {
    int portPipe[2], ctlPipe[2];
    if (pipe(portPipe) != 0 || pipe(ctlPipe) != 0) return 0;
    const pid_t pid = fork();
    if (pid < 0) return 0;
    if (pid == 0) {
        close(portPipe[0]);
        close(ctlPipe[1]);
        fspserve::Options opt;
        opt.keepLog = false;
        fspserve::Server server(opt);
        std::vector<fspserve::Entry> root;
        for (int d = 0; d < kTreeDirs; ++d) {
            root.push_back({TreeDirName(d), 512, 0, fspserve::RDTYPE_DIR});
            std::string path = "/";
            path += TreeDirName(d);
            std::vector<fspserve::Entry> listed;
            for (int i = 2; i < PerDir(t); ++i) {  // with "." and ".."
                std::string name = TreeFileName(d, i, t.nameLen);
                if (t.emptyDirs) server.SetVirtualDir(path + "/" + name, {});
                listed.push_back({std::move(name), static_cast<uint32_t>(i), 900000000u,
                                  t.emptyDirs ? fspserve::RDTYPE_DIR : fspserve::RDTYPE_FILE});
            }
            server.SetVirtualDir(path, std::move(listed));
        }
        server.SetVirtualDir("/", root);
        std::string err;
        uint16_t port = 0;
        if (server.Start(&err))
            port = server.Port();
        else
            std::fprintf(stderr, "browser_bench: %s\n", err.c_str());
        if (write(portPipe[1], &port, sizeof port) != sizeof port) _exit(1);
        char c;
        while (read(ctlPipe[0], &c, 1) > 0) {
        }
        server.Stop();
        _exit(0);
    }
    close(portPipe[1]);
    close(ctlPipe[0]);
    uint16_t port = 0;
    if (read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
    close(portPipe[0]);
    *pCtl = ctlPipe[1];
    *pPid = pid;
    return port;
}

// A figure in kB from /proc/self/status ("VmRSS:", "VmHWM:"); -1 if missing.
long StatusKb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0) kb = std::atol(line + n);
    std::fclose(f);
    return kb;
}

// Makes the peak resident size start again from the current one.
bool ResetPeak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// User CPU time of this process so far: the browser's own work, which other
// load on the machine moves far less than the time spent waiting for replies.
double UserSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6;
}

// One run: connect, Get All Sub Dirs from the root, print one line of figures.
int TreeRun(int argc, char** argv, const char* szShape) {
    TreeShape t{};
    int emptyDirs = 0;
    if (std::sscanf(szShape, "%d,%d,%d", &t.entries, &t.nameLen, &emptyDirs) != 3 || t.nameLen < 16 ||
        t.nameLen > 255) {
        std::fprintf(stderr, "browser_bench: --tree-run wants ENTRIES,NAMELEN (16 to 255),EMPTYDIRS (0 or 1)\n");
        return 2;
    }
    t.emptyDirs = emptyDirs != 0;
    int ctl = -1;
    pid_t pid = -1;
    const uint16_t port = ForkTreeServer(t, &ctl, &pid);
    if (!port) {
        std::fprintf(stderr, "browser_bench: the server did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    if (!StartProgram() || !OpenBrowser(port)) return 1;
    dlgtest::Pump();

    const uint32_t dwBefore = DL_GetTreeEntries();
    const long before = StatusKb("VmRSS:");
    const bool peakReset = ResetPeak();
    const double user0 = UserSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    SendMessage(g_hWnd, WM_COMMAND, MAKEWPARAM(IDC_GETALLSUBDIRS, BN_CLICKED), 0);
    Settle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double user = UserSeconds() - user0;
    const long peak = StatusKb("VmHWM:");
    const long after = StatusKb("VmRSS:");

    const uint32_t dwWanted = TreeEntries(t);
    int nLoaded = 0;
    for (int d = 0; d < kTreeDirs; ++d)
        if (DL_GetSubDirList(DL_GetEntryPtr(g_browser.dlpRoot, TreeDirName(d).c_str()))) ++nLoaded;
    const LRESULT nShown = SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_GETCOUNT, 0, 0);
    bool ok = !g_failed;
    if (DL_GetTreeEntries() != dwWanted || nLoaded != kTreeDirs || g_browser.dlpCurrent != g_browser.dlpRoot ||
        nShown != kRootEntries) {
        std::fprintf(stderr, "browser_bench: the tree holds %u entries (%u wanted), %d directories loaded, %ld shown\n",
                     DL_GetTreeEntries(), dwWanted, nLoaded, static_cast<long>(nShown));
        ok = false;
    }
    std::printf(
        "tree-run entries=%u added=%u seconds=%.4f user=%.4f before_kb=%ld peak_kb=%ld after_kb=%ld peak_reset=%d\n",
        DL_GetTreeEntries(), DL_GetTreeEntries() - dwBefore, seconds, user, before, peak, after, peakReset ? 1 : 0);
    std::fflush(stdout);
    CloseBrowser();
    close(ctl);
    waitpid(pid, nullptr, 0);
    return ok ? 0 : 1;
}

struct TreeFigures {
    uint32_t entries = 0, added = 0;
    double seconds = 0, user = 0;
    long beforeKb = 0, peakKb = 0, afterKb = 0;
    bool peakReset = false;
    double GrowthBytes() const { return (peakKb - beforeKb) * 1024.0; }
};

// Runs this program with --tree-run=SHAPE, SHAPE being ENTRIES,NAMELEN,EMPTYDIRS; false if it failed.
bool SpawnTreeRun(const std::string& shape, TreeFigures* f) {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    const std::string arg = "--tree-run=" + shape;
    int out[2];
    if (pipe(out) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    char* args[] = {exe, const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid;
    const int err = posix_spawn(&pid, exe, &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    if (err != 0) {
        close(out[0]);
        return false;
    }
    std::string text;
    char buf[512];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int reset = 0;
    const std::size_t at = text.find("tree-run ");
    const bool parsed =
        at != std::string::npos &&
        std::sscanf(text.c_str() + at,
                    "tree-run entries=%u added=%u seconds=%lf user=%lf before_kb=%ld peak_kb=%ld after_kb=%ld "
                    "peak_reset=%d",
                    &f->entries, &f->added, &f->seconds, &f->user, &f->beforeKb, &f->peakKb, &f->afterKb, &reset) == 8;
    f->peakReset = reset != 0;
    return parsed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// "median [min, max]" of v, with the given format for each figure.
std::string Spread(const std::vector<double>& v, const char* fmt) {
    char a[32], b[32], c[32];
    std::snprintf(a, sizeof a, fmt, Median(v));
    std::snprintf(b, sizeof b, fmt, *std::min_element(v.begin(), v.end()));
    std::snprintf(c, sizeof c, fmt, *std::max_element(v.begin(), v.end()));
    return std::string(a) + " [" + b + ", " + c + "]";
}

// Every tree shape, reps runs each: time and memory of Get All Sub Dirs.
int TreeSummary(int reps) {
    std::printf(
        "Get All Sub Dirs below the root over %d directories, through the browser over UDP;\n"
        "median [min, max] of %d runs, each in a fresh process. Growth: the peak resident\n"
        "size during the fetch less the resident size before it; user: the browser's user CPU time.\n\n",
        kTreeDirs, reps);
    std::printf("%8s %4s %-6s %-24s %-22s %-22s %-20s %s\n", "entries", "name", "below", "seconds", "user seconds",
                "growth MB", "bytes/entry", "before MB");
    struct Row {
        TreeShape shape;
        uint32_t entries;
        double bytesPerEntry, growthMb, seconds;
    };
    std::vector<Row> rows;
    bool allOk = true;
    for (const TreeShape& t : kTreeShapes) {
        std::vector<double> secs, user, mb, perEntry, beforeMb;
        TreeFigures f;
        bool reset = true;
        const std::string shape =
            std::to_string(t.entries) + "," + std::to_string(t.nameLen) + "," + (t.emptyDirs ? "1" : "0");
        for (int r = 0; r < reps; ++r) {
            if (!SpawnTreeRun(shape, &f)) {
                std::fprintf(stderr, "browser_bench: a tree run (%s) failed\n", shape.c_str());
                allOk = false;
                break;
            }
            reset = reset && f.peakReset;
            secs.push_back(f.seconds);
            user.push_back(f.user);
            mb.push_back(f.GrowthBytes() / (1024.0 * 1024.0));
            perEntry.push_back(f.GrowthBytes() / f.added);
            beforeMb.push_back(f.beforeKb / 1024.0);
        }
        if (secs.empty()) continue;
        std::printf("%8u %4d %-6s %-24s %-22s %-22s %-20s %s%s\n", f.entries, t.nameLen, t.emptyDirs ? "dirs" : "files",
                    Spread(secs, "%.3f").c_str(), Spread(user, "%.3f").c_str(), Spread(mb, "%.1f").c_str(),
                    Spread(perEntry, "%.0f").c_str(), Spread(beforeMb, "%.1f").c_str(),
                    reset ? "" : "  (peak since start: not resettable)");
        std::fflush(stdout);
        rows.push_back({t, f.entries, Median(perEntry), Median(mb), Median(secs)});
    }
    std::printf("\ngrowth with the number of entries (linear: memory and time grow as the entries):\n");
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const Row &a = rows[i - 1], &b = rows[i];
        if (a.shape.nameLen != b.shape.nameLen || a.shape.emptyDirs != b.shape.emptyDirs) continue;
        std::printf("  %u -> %u entries (x%.2f): memory x%.2f, time x%.2f\n", a.entries, b.entries,
                    double(b.entries) / a.entries, b.growthMb / a.growthMb, b.seconds / a.seconds);
    }
    std::printf("\ngoals, 44-byte names in 40 directories of files:\n");
    for (const Row& r : rows) {
        if (r.shape.nameLen != 44 || r.shape.emptyDirs) continue;
        if (r.shape.entries == 200000)
            std::printf("  200,000 entries: %.0f bytes per entry (goal at most 100)\n", r.bytesPerEntry);
        if (r.shape.entries == 500000) std::printf("  500,000 entries: %.1f MB in all (goal at most 80)\n", r.growthMb);
    }
    return allOk ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetDebugSink([](std::string_view) {});  // debug lines cost nothing here
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tree-run=", 11) == 0) return TreeRun(argc, argv, argv[i] + 11);
        if (std::strncmp(argv[i], "--tree", 6) == 0) {
            const int reps = argv[i][6] == '=' ? std::atoi(argv[i] + 7) : 5;
            return TreeSummary(reps > 0 ? reps : 5);
        }
    }

    QApplication app(argc, argv);
    if (!StartProgram()) return 1;
    fspserve::Options opt;
    opt.keepLog = false;
    fspserve::Server server(opt);
    std::string err;
    if (!server.Start(&err)) {
        std::fprintf(stderr, "browser_bench: %s\n", err.c_str());
        return 1;
    }
    std::vector<fspserve::Entry> root;
    for (int n : kSizes) {
        root.push_back({DirName(n), 512, 0, fspserve::RDTYPE_DIR});
        std::string path = "/";
        path += DirName(n);  // not "/" + DirName(n): GCC 12 warns wrongly about that at -O3
        server.SetVirtualDir(path, BigListing(n));
    }
    server.SetVirtualDir("/", root);
    if (!OpenBrowser(server.Port())) return 1;

    using Bench = void (*)(benchmark::State&);
    const std::pair<const char*, Bench> benches[] = {
        {"FetchAndShow", FetchAndShow}, {"Reopen", Reopen}, {"ShowDirectory", ShowDirectory}};
    for (int n : kSizes)
        for (const auto& [name, fn] : benches)
            benchmark::RegisterBenchmark(name, fn)->Arg(n)->Repetitions(5)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintGrowth();
    benchmark::Shutdown();

    CloseBrowser();
    server.Stop();
    return g_failed ? 1 : 0;
}
