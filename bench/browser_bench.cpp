// Cost of showing directories in the browser, with the real dialog and its
// list widgets (laid out and painted, offscreen):
//   - ShowDirectory/N: a redisplay of a directory of N entries (half of them
//     directories), as after a fetch: both lists emptied and refilled;
//   - ReopenFetched: a double-click on a fetched directory of 496 entries
//     (shown from the tree, no network), then ".." back to the root.
// Needs a platform plugin: run with QT_QPA_PLATFORM=offscreen when headless.
#include <QApplication>

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "browser.h"
#include "dlgtest.h"
#include "keldar.h"

namespace {

HWND g_hWnd = nullptr;

DIR_LIST_PTR MakeList(int n, const char* prefix) {
    DIR_LIST_PTR l = DL_Create(nullptr);
    l = DL_AddEntry(l, ".", 512, 0, DE_DIRECTORY);
    l = DL_AddEntry(l, "..", 512, 0, DE_DIRECTORY);
    for (int i = 2; i < n; ++i) {
        // Names in no particular order, so the sorted lists really sort.
        const std::string name = std::string(prefix) + std::to_string((i * 7919) % 100000) + "-" + std::to_string(i);
        l = DL_AddEntry(l, name.c_str(), static_cast<uint32_t>(i * 100), 900000000u + static_cast<uint32_t>(i),
                        (i % 2) ? DE_DIRECTORY : 0);
    }
    return l;
}

void Settle() { QCoreApplication::processEvents(); }

void ShowDirectory(benchmark::State& state) {
    if (dlpRoot) dlpRoot = DL_Done(dlpRoot);
    dlpRoot = MakeList(static_cast<int>(state.range(0)), "entry-");
    dlpCurrent = dlpRoot;
    for (auto _ : state) {
        SendMessage(g_hWnd, UM_SHOWDIR, 0, 0);
        Settle();
    }
    benchmark::DoNotOptimize(SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_GETCOUNT, 0, 0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(ShowDirectory)->Arg(16)->Arg(128)->Arg(496)->Unit(benchmark::kMillisecond);

void ReopenFetched(benchmark::State& state) {
    if (dlpRoot) dlpRoot = DL_Done(dlpRoot);
    dlpRoot = MakeList(496, "top-");
    DIR_ENTRY* big = DL_GetEntry(dlpRoot, 3);  // odd indexes above 1 are directories
    DL_SetSubDirList(big, MakeList(496, "sub-"));
    const std::string item = std::string(big->szName) + szDirMark;
    dlpCurrent = dlpRoot;
    SendMessage(g_hWnd, UM_SHOWDIR, 0, 0);
    for (auto _ : state) {
        const LRESULT at = SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(item.c_str()));
        SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
        SendMessage(g_hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK), 0);
        Settle();
        if (dlpCurrent == dlpRoot) state.SkipWithError("the fetched directory did not open");
        const LRESULT up = SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                              reinterpret_cast<LPARAM>(".."));
        SendDlgItemMessage(g_hWnd, IDC_DIRLIST, LB_SETCURSEL, static_cast<WPARAM>(up), 0);
        SendMessage(g_hWnd, WM_COMMAND, MAKEWPARAM(IDC_DIRLIST, LBN_DBLCLK), 0);
        Settle();
        if (dlpCurrent != dlpRoot) state.SkipWithError("\"..\" did not go back");
    }
}
BENCHMARK(ReopenFetched)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    RegisterKeldarResources();
    hInst = DlgGetInstance();
    g_hWnd = CreateDialog(hInst, IDD_BROWSER, nullptr, InteractDlgProc);
    // The browser asks for a server first; nothing here connects.
    dlgtest::ResetQueue();
    Settle();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DestroyWindow(g_hWnd);
    return 0;
}
