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
// Needs a platform plugin: run with QT_QPA_PLATFORM=offscreen when headless.
#include <QApplication>

#include <algorithm>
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

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetDebugSink([](std::string_view) {});  // debug lines cost nothing here
    QApplication app(argc, argv);
    RegisterKeldarResources();
    hInst = DlgGetInstance();
    DlgInstallBlockingHook();
    if (!FSP_Init()) {
        std::fprintf(stderr, "browser_bench: FSP_Init failed\n");
        return 1;
    }
    setenv("XDG_CONFIG_HOME", "/nonexistent-keldar-bench", 1);  // no host list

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

    dlgtest::BeginScript();  // any box would be a failure: answered at once, reported
    dlgtest::SetFailureHandler([](const std::string& what) {
        std::fprintf(stderr, "browser_bench: unexpected %s\n", what.c_str());
        g_failed = true;
    });
    AnswerHostDialog(server.Port());
    g_hWnd = CreateDialog(hInst, IDD_BROWSER, nullptr, InteractDlgProc);
    const auto rootShown = [] { return g_browser.dlpCurrent && g_browser.dlpCurrent == g_browser.dlpRoot; };
    if (!g_hWnd || !dlgtest::PumpUntil(rootShown, 10000)) {
        std::fprintf(stderr, "browser_bench: the browser did not show the root\n");
        return 1;
    }
    dlgtest::PumpUntil([] { return !NET_InBlockingCall(); }, 1000);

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

    SendMessage(g_hWnd, WM_CLOSE, 0, 0);
    dlgtest::Pump();
    DestroyWindow(g_hWnd);
    server.Stop();
    return g_failed ? 1 : 0;
}
