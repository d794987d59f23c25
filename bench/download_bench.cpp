// Download throughput of the whole program against a minimal stop-and-wait
// loop, each program run between two loop runs in one run, both against the
// same in-process test server on loopback, with the same 768-byte blocks, the
// same exchange (sendto/recvfrom on an unconnected socket) and the same
// checked open-append-close of the local file per block. A bare loop (a
// connected socket, a plain open) is reported beside them.
//
// The program runs as a user sees it: the browser on the platform given by
// QT_QPA_PLATFORM (offscreen by default; ./scripts/bench also runs it on a
// real X server), connected through its host dialog, the file selected in the
// Files list, "&Fetch File(s)" clicked, the progress title set for every
// block, the interface's blocking hook handling events during the waits.
// Three steps in between split the difference: the file retrieval alone (no
// callback) on the plain select() wait, on the interface's hook, and on the
// hook with the progress callback.
//
// Then the Cancel latency: a download at full speed, and a click on "&Cancel
// Transfer" delivered through the platform (a QTest click from a timer; on
// X, also a click that the X server itself makes through its XTEST
// extension), timed from the click to the end of the retrieval (when its
// failure box comes up).
//
// Last, a delayed link: the whole program against a second test server that
// sends every reply 25 ms after its request and serves blocks of up to 1452
// bytes, through three sites of a host list asking for 768, 1024 and 1452
// bytes (BlockSize). A stop-and-wait client can fetch at most one block per
// round trip, so each size has its own limit, block size / delay; each is
// reported as a fraction of its limit, with the ratios between the sizes.
//
// With --resize-every MS, the browser is resized while the program
// downloads, every MS milliseconds between its smallest size and a larger
// one. With --resize-step PX it is dragged instead: it grows by PX pixels
// each way every 16 ms (or every MS) up to that larger size, then shrinks
// back the same way, as a hand on the frame does at 60 Hz. With
// --resize-by outside the sizes are asked of the X server by a second
// process, as a window manager does for a drag, at its own pace whether or
// not the program keeps up; the program learns them as it would from a
// user's drag (on X only; by default the program resizes its own frame, one
// size each time it handles input).
//
//   download_bench [--size BYTES] [--rounds N] [--cancels N] [--resize-every MS]
//                  [--resize-step PX] [--resize-by program|outside]
//                  [--delay-ms MS] [--delay-size BYTES] [--delay-rounds N]
//                  [--only loop|bare-loop|program|delayed]
//                  (defaults: 50 MiB, 9 rounds, 5 cancels of each kind, no resizing;
//                  25 ms, 192 KiB, 5 rounds)
// It runs with the others from ./scripts/bench.
#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef KELDAR_BENCH_XTEST
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#endif

#include "answer_host.h"
#include "browser.h"
#include "dlghook.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "fspserve.h"
#include "keldar.h"
#include "minimal_fetch.h"
#include "netlib.h"
#include "printdebug.h"

using testsupport::ReadFile;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The state of the browser the benchmark runs.
BROWSER_STATE g_browser;

constexpr char kRemote[] = "bench.bin";
constexpr char kDelayed[] = "delayed.bin";
constexpr uint16_t kDelayedSizes[] = {768, 1024, 1452};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU seconds used so far by the calling thread, in user and kernel mode
// (the split is the kernel's estimate from its ticks).
struct Cpu {
    double user = 0, kernel = 0;
    Cpu operator-(const Cpu& o) const { return {user - o.user, kernel - o.kernel}; }
};
Cpu ThreadCpu() {
    rusage ru{};
    ::getrusage(RUSAGE_THREAD, &ru);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return {s(ru.ru_utime), s(ru.ru_stime)};
}

// Counts and times the network waits of the program.
class TimingHook final : public NetBlockingHook {
public:
    explicit TimingHook(NetBlockingHook* inner) : inner_(inner) {}
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        const auto t0 = Clock::now();
        const int32_t r = inner_->Wait(s, timeoutMs);
        waited_ += Clock::now() - t0;
        ++waits_;
        return r;
    }
    bool Lookup(const char* name, in_addr* addr) override { return inner_->Lookup(name, addr); }
    void Cancel() override { inner_->Cancel(); }
    void Reset() {
        waited_ = {};
        waits_ = 0;
    }
    double WaitedSeconds() const { return Seconds(waited_); }
    long Waits() const { return waits_; }

private:
    NetBlockingHook* inner_;
    Clock::duration waited_{};
    long waits_ = 0;
};

bool PumpUntil(const std::function<bool()>& pred, int ms = 10000) { return dlgtest::PumpUntil(pred, ms); }

double MedianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Result {
    std::vector<double> seconds;
    std::vector<double> user, kernel;  // the main thread's CPU seconds
    double Median() const { return MedianOf(seconds); }
};

// "median (min-max)" of a series.
std::string Spread(const std::vector<double>& v, const char* fmt) {
    if (v.empty()) return "-";
    char m[32], lo[32], hi[32], out[112];
    std::snprintf(m, sizeof m, fmt, MedianOf(v));
    std::snprintf(lo, sizeof lo, fmt, *std::min_element(v.begin(), v.end()));
    std::snprintf(hi, sizeof hi, fmt, *std::max_element(v.begin(), v.end()));
    std::snprintf(out, sizeof out, "%s (%s-%s)", m, lo, hi);
    return out;
}

// CPU seconds used so far by every thread of this process but the main one.
// During the minimal loop that is the test server's thread alone.
double OtherThreadsCpu() {
    double total = 0;
    const long tick = ::sysconf(_SC_CLK_TCK);
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        if (e.path().filename() == std::to_string(::getpid())) continue;
        const std::string line = ReadFile(e.path() / "stat");
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        total += static_cast<double>(utime + stime) / static_cast<double>(tick);
    }
    return total;
}

#ifdef KELDAR_BENCH_XTEST
// A left click at a point of the screen, made by the X server itself as if a
// real mouse had been clicked there; returns once the server has taken it.
bool XServerClick(int x, int y) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return true;
}
#endif

}  // namespace

// The size after `now` on the way between smallest and largest: step pixels
// each way, turning at either end (direction is 1 or -1), or for a step of
// 0 the other end.
QSize NextSize(QSize now, int step, int& direction, QSize smallest, QSize largest) {
    if (step <= 0) return now == smallest ? largest : smallest;
    const QSize next = (now + direction * QSize(step, step)).expandedTo(smallest).boundedTo(largest);
    if (next == largest || next == smallest) direction = -direction;
    return next;
}

// Counts the sizes the browser takes while counting is on.
class SizesTaken : public QObject {
public:
    bool counting = false;
    long count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (counting && e->type() == QEvent::Resize) ++count;
        return false;
    }
};

// This program again as the outside resizer (see below), stopped between
// the program's downloads.
class OutsideResizer {
public:
    ~OutsideResizer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool Start(const char* exe, WId window, int step, int ms, QSize smallest, QSize largest) {
        std::vector<std::string> args = {exe,
                                         "--resize-window",
                                         std::to_string(window),
                                         std::to_string(step),
                                         std::to_string(ms),
                                         std::to_string(smallest.width()),
                                         std::to_string(smallest.height()),
                                         std::to_string(largest.width()),
                                         std::to_string(largest.height())};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, exe, nullptr, nullptr, argv.data(), environ) != 0) return (pid_ = 0), false;
        return WaitStopped();
    }
    bool Running() const { return pid_ > 0; }
    void Continue() { ::kill(pid_, SIGCONT); }
    void Pause() {
        ::kill(pid_, SIGSTOP);
        WaitStopped();
    }

private:
    bool WaitStopped() {
        int status = 0;
        return ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
    }
    pid_t pid_ = 0;
};

// The other side of --resize-by outside: download_bench --resize-window WID
// STEP MS W0 H0 W1 H1 sizes the X window WID every MS milliseconds, STEP
// pixels each way between W0xH0 and W1xH1 and back (0: jumps between the
// two). It stops itself once it is connected, for the caller to continue it.
int ResizeFromOutside(char** argv) {
    int argc = 1;
    QGuiApplication app(argc, argv);
    QWindow* window = QWindow::fromWinId(static_cast<WId>(std::strtoull(argv[2], nullptr, 10)));
    if (!window) return 1;
    const int step = std::atoi(argv[3]);
    const QSize smallest(std::atoi(argv[5]), std::atoi(argv[6])), largest(std::atoi(argv[7]), std::atoi(argv[8]));
    QSize next = smallest;
    int direction = 1;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        next = NextSize(next, step, direction, smallest, largest);
        window->resize(next);
    });
    timer.start(std::max(1, std::atoi(argv[4])));
    ::raise(SIGSTOP);
    return app.exec();
}

int main(int argc, char** argv) {
    if (argc == 9 && !std::strcmp(argv[1], "--resize-window")) return ResizeFromOutside(argv);
    std::size_t size = 50u << 20;
    int rounds = 9, cancels = 5, resizeMs = 0, resizeStep = 0;
    int delayMs = 25, delayRounds = 5;
    std::size_t delaySize = 192u << 10;
    std::string only;  // "loop", "bare-loop", "program" or "delayed": that alone
    std::string resizeBy = "program";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
        if (!std::strcmp(argv[i], "--size")) size = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--cancels")) cancels = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--delay-ms")) delayMs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--delay-size")) delaySize = std::strtoull(argv[i + 1], nullptr, 10);
        if (!std::strcmp(argv[i], "--delay-rounds")) delayRounds = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--resize-every")) resizeMs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--resize-step")) resizeStep = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--resize-by")) resizeBy = argv[i + 1];
    }
    if (resizeStep > 0 && resizeMs <= 0) resizeMs = 16;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetDebugSink([](std::string_view) {});  // debug lines cost nothing here

    QApplication app(argc, argv);
    RegisterKeldarResources();
    DlgInstallBlockingHook();
    if (!FSP_Init()) {
        std::fprintf(stderr, "download_bench: FSP_Init failed\n");
        return 1;
    }

    const fs::path work = fs::temp_directory_path() / ("keldar-bench-" + std::to_string(::getpid()));
    const fs::path served = work / "served", local = work / "local";
    fs::create_directories(served);
    fs::create_directories(local);
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
        std::ofstream f(served / kRemote, std::ios::binary);
        f << data;
    }
    std::string delayData(delaySize, '\0');
    for (std::size_t i = 0; i < delaySize; ++i) delayData[i] = static_cast<char>((i * 40503u) >> 7);
    {
        std::ofstream f(served / kDelayed, std::ios::binary);
        f << delayData;
    }
    const auto cfg = work / "config";
    fs::create_directories(cfg / szConfigFolder);
    setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);              // the host list of the delayed server, written below
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);  // the check boxes' defaults, not the user's
    DlgSetProfileFolderName(szConfigFolder);
    fs::current_path(local);

    fspserve::Options opt;
    opt.root = served.string();
    opt.keepLog = false;
    // The program asks a typed host for the largest block; the loops ask for
    // 768. The server sends 768 whatever is asked, so that all compare alike.
    opt.fileBlockOverride = 768;
    fspserve::Server server(opt);
    std::string err;
    if (!server.Start(&err)) {
        std::fprintf(stderr, "download_bench: %s\n", err.c_str());
        return 1;
    }

    // The delayed link: a remote server as a standard one is set up, up to
    // 1452-byte blocks, every reply a round trip late.
    fspserve::Options delayedOpt = opt;
    delayedOpt.fileBlockOverride = 0;
    delayedOpt.maxBlock = 1452;
    delayedOpt.replyDelay = std::chrono::milliseconds(delayMs);
    fspserve::Server delayed(delayedOpt);
    if (!delayed.Start(&err)) {
        std::fprintf(stderr, "download_bench: %s\n", err.c_str());
        return 1;
    }
    {
        std::ofstream ini(cfg / szConfigFolder / "KELDAR.INI");
        ini << "[Host List]\n";
        for (uint16_t b : kDelayedSizes) ini << "b" << b << "=\n";
        for (uint16_t b : kDelayedSizes)
            ini << "[b" << b << "]\nHostIP=127.0.0.1\nPort=" << delayed.Port() << "\nBlockSize=" << b << "\n";
    }

    dlgtest::BeginScript();  // any box would be a failure: answered at once, reported
    bool failed = false;
    dlgtest::SetFailureHandler([&](const std::string& what) {
        std::fprintf(stderr, "download_bench: unexpected %s\n", what.c_str());
        failed = true;
    });

    TimingHook timing(NET_GetBlockingHook());
    NET_SetBlockingHook(&timing);

    AnswerHostDialog(server.Port());
    HWND hWnd = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                  reinterpret_cast<LPARAM>(&g_browser));
    if (!hWnd || !PumpUntil([] { return g_browser.dlpCurrent && g_browser.dlpCurrent == g_browser.dlpRoot; })) {
        std::fprintf(stderr, "download_bench: the browser did not show the root\n");
        return 1;
    }
    PumpUntil([] { return !NET_InBlockingCall(); }, 1000);
    DIR_ENTRY* dep = DL_GetEntryPtr(g_browser.dlpCurrent, kRemote);
    const LRESULT item = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                            reinterpret_cast<LPARAM>(kRemote));
    if (!dep || item < 0) {
        std::fprintf(stderr, "download_bench: no '%s' in the Files list\n", kRemote);
        return 1;
    }
    CheckDlgButton(hWnd, IDC_APPEND, BST_UNCHECKED);  // fetched anew each round

    // Selects the file and clicks "&Fetch File(s)".
    auto startDownload = [&] {
        SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, -1);
        SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, TRUE, item);
        SetFocus(GetDlgItem(hWnd, IDC_FILELIST));
        SendDlgItemMessage(hWnd, IDC_FETCH, BM_CLICK, 0, 0);
    };
    auto idle = [&] {
        char t[400];
        GetWindowText(hWnd, t, sizeof t);
        return std::strcmp(t, "FSP Directory") == 0 && IsWindowEnabled(GetDlgItem(hWnd, IDC_FETCH));
    };

    Result loop, bareLoop, program, bare, hooked, notified;
    std::vector<double> ratios, serverCpu;
    double programWaited = 0, hookedWaited = 0;
    long programWaits = 0;

    auto runLoop = [&](FetchKind kind = FetchKind::LikeProgram) {
        Result& res = kind == FetchKind::Bare ? bareLoop : loop;
        fs::remove(local / "loop.bin");
        const auto t0 = Clock::now();
        const double cpu0 = OtherThreadsCpu();
        const Cpu own0 = ThreadCpu();
        const long long got = MinimalFetch(server.Port(), kRemote, "loop.bin", kind);
        res.seconds.push_back(Seconds(Clock::now() - t0));
        const Cpu own = ThreadCpu() - own0;
        res.user.push_back(own.user);
        res.kernel.push_back(own.kernel);
        if (kind == FetchKind::LikeProgram) serverCpu.push_back(OtherThreadsCpu() - cpu0);
        return got == static_cast<long long>(size) && ReadFile(local / "loop.bin") == data;
    };
    // File retrieval alone, on plain select() or on the interface's hook.
    auto runRetrieval = [&](bool withHook) {
        fs::remove(local / "bare.bin");
        NET_SetBlockingHook(withHook ? static_cast<NetBlockingHook*>(&timing) : &NET_DefaultBlockingHook());
        timing.Reset();
        const auto t0 = Clock::now();
        const int16_t ok = FSP_GetFile(g_browser.sHost, &g_browser.saHost, "bare.bin", 1, dep, nullptr);
        (withHook ? hooked : bare).seconds.push_back(Seconds(Clock::now() - t0));
        if (withHook) hookedWaited += timing.WaitedSeconds();
        NET_SetBlockingHook(&timing);
        return ok && ReadFile(local / "bare.bin") == data;
    };
    // File retrieval on the hook with the program's progress callback.
    auto runNotified = [&] {
        fs::remove(local / "notified.bin");
        g_browser.hWndDownload = hWnd;
        g_browser.wFileNum = g_browser.wMaxFiles = 1;
        const auto t0 = Clock::now();
        const int16_t ok =
            FSP_GetFile(g_browser.sHost, &g_browser.saHost, "notified.bin", 1, dep, FileNotifyOf(g_browser));
        notified.seconds.push_back(Seconds(Clock::now() - t0));
        SetWindowText(hWnd, szTitle);
        return ok && ReadFile(local / "notified.bin") == data;
    };
    // Resizing during the program's downloads.
    QWidget* frame = DlgWidget(hWnd);
    const QSize smallest = frame->size();
    const QSize largest = smallest + QSize(400, 300);
    SizesTaken taken;
    frame->installEventFilter(&taken);
    QTimer resizer;
    resizer.setInterval(std::max(1, resizeMs));
    int dragDirection = 1;
    QObject::connect(&resizer, &QTimer::timeout,
                     [&] { frame->resize(NextSize(frame->size(), resizeStep, dragDirection, smallest, largest)); });
    OutsideResizer outside;
    if (resizeMs > 0 && resizeBy == "outside" &&
        !outside.Start(fs::read_symlink("/proc/self/exe").c_str(), frame->winId(), resizeStep, resizeMs, smallest,
                       largest)) {
        std::fprintf(stderr, "download_bench: the outside resizer did not start\n");
        return 1;
    }
    auto startResizing = [&] {
        if (resizeMs <= 0) return;
        taken.counting = true;
        if (outside.Running())
            outside.Continue();
        else
            resizer.start();
    };
    auto stopResizing = [&] {
        if (resizeMs <= 0) return;
        if (outside.Running()) {
            outside.Pause();
            // Sizes already asked for reach the window before it is reset.
            PumpUntil([] { return false; }, 100);
        }
        resizer.stop();
        taken.counting = false;
        frame->resize(smallest);
        PumpUntil([&] { return frame->size() == smallest; }, 1000);
    };

    // The whole program: select the file, click Fetch File(s).
    auto runProgram = [&] {
        fs::remove(local / kRemote);
        timing.Reset();
        const auto t0 = Clock::now();
        const Cpu own0 = ThreadCpu();
        startResizing();
        startDownload();
        // The command runs nested in the pump; it is over when the title is
        // back and the file deselected.
        PumpUntil([&] { return idle() && SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSEL, item, 0) == 0; }, 600000);
        program.seconds.push_back(Seconds(Clock::now() - t0));
        stopResizing();
        const Cpu own = ThreadCpu() - own0;
        program.user.push_back(own.user);
        program.kernel.push_back(own.kernel);
        programWaited += timing.WaitedSeconds();
        programWaits += timing.Waits();
        return ReadFile(local / kRemote) == data;
    };

    // The delayed link: New Site, the site of one block size, then the file
    // fetched as above; the sizes take turns, so that drift weighs on all.
    std::vector<double> delayedSeconds[std::size(kDelayedSizes)];
    auto runDelayed = [&]() -> bool {
        for (int r = 0; r < delayRounds; ++r) {
            for (std::size_t k = 0; k < std::size(kDelayedSizes); ++k) {
                const std::string site = std::string(1, 'b').append(std::to_string(kDelayedSizes[k]));
                AnswerHostDialogWithSite(site);
                SendDlgItemMessage(hWnd, IDC_NEWSITE, BM_CLICK, 0, 0);
                const std::string line = site + "\tPort: " + std::to_string(delayed.Port());
                auto connected = [&] {
                    char t[400];
                    GetDlgItemText(hWnd, IDC_SERVER, t, sizeof t);
                    return line == t && g_browser.dlpRoot && g_browser.dlpCurrent == g_browser.dlpRoot && idle();
                };
                if (!PumpUntil(connected, 60000)) {
                    std::fprintf(stderr, "download_bench: the browser did not connect to %s\n", site.c_str());
                    return false;
                }
                const LRESULT at = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                      reinterpret_cast<LPARAM>(kDelayed));
                if (at < 0) {
                    std::fprintf(stderr, "download_bench: no '%s' in the Files list\n", kDelayed);
                    return false;
                }
                fs::remove(local / kDelayed);
                const auto t0 = Clock::now();
                SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, -1);
                SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, TRUE, at);
                SetFocus(GetDlgItem(hWnd, IDC_FILELIST));
                SendDlgItemMessage(hWnd, IDC_FETCH, BM_CLICK, 0, 0);
                PumpUntil([&] { return idle() && SendDlgItemMessage(hWnd, IDC_FILELIST, LB_GETSEL, at, 0) == 0; },
                          600000);
                delayedSeconds[k].push_back(Seconds(Clock::now() - t0));
                if (ReadFile(local / kDelayed) != delayData) {
                    std::fprintf(stderr, "download_bench: the %u-byte site did not fetch the file whole\n",
                                 static_cast<unsigned>(kDelayedSizes[k]));
                    return false;
                }
            }
        }
        return !failed;
    };
    // Each size against its own limit, one block per round trip, and the
    // sizes against each other, round by round.
    auto reportDelayed = [&] {
        std::printf(
            "delayed link: replies %d ms late, up to 1452-byte blocks; file %zu bytes, %d rounds, "
            "median (min-max)\n",
            delayMs, delaySize, delayRounds);
        for (std::size_t k = 0; k < std::size(kDelayedSizes); ++k) {
            const double limit = kDelayedSizes[k] / (delayMs / 1000.0);  // bytes per second
            std::vector<double> kbs, frac;
            for (double t : delayedSeconds[k]) {
                kbs.push_back(static_cast<double>(delaySize) / t / 1024);
                frac.push_back(static_cast<double>(delaySize) / t / limit);
            }
            std::printf("  BlockSize=%-5u %s KB/s of a limit of %.1f KB/s: %s of it\n",
                        static_cast<unsigned>(kDelayedSizes[k]), Spread(kbs, "%.2f").c_str(), limit / 1024,
                        Spread(frac, "%.3f").c_str());
        }
        for (std::size_t k = 1; k < std::size(kDelayedSizes); ++k) {
            std::vector<double> ratio;
            for (std::size_t r = 0; r < delayedSeconds[0].size(); ++r)
                ratio.push_back(delayedSeconds[0][r] / delayedSeconds[k][r]);
            std::printf("  %u vs 768 (throughput, per round): %s (limit %.3f)\n",
                        static_cast<unsigned>(kDelayedSizes[k]), Spread(ratio, "%.3f").c_str(),
                        kDelayedSizes[k] / 768.0);
        }
    };

    if (only == "delayed") {
        if (!runDelayed()) return 1;
        reportDelayed();
        SendMessage(hWnd, WM_CLOSE, 0, 0);
        dlgtest::Pump();
        server.Stop();
        delayed.Stop();
        fs::current_path(work.parent_path());
        fs::remove_all(work);
        return 0;
    }

    if (!only.empty()) {
        // One kind alone, for a profiler or a system-call count.
        for (int r = 0; r < rounds; ++r)
            if (!(only == "loop" ? runLoop() : only == "bare-loop" ? runLoop(FetchKind::Bare) : runProgram())) return 1;
        const Result& res = only == "loop" ? loop : only == "bare-loop" ? bareLoop : program;
        std::printf("%s: %d x %zu bytes, %.1f us/block\n", only.c_str(), rounds, size,
                    MedianOf(res.seconds) * 1e6 / static_cast<double>(size / 768 + 1));
        SendMessage(hWnd, WM_CLOSE, 0, 0);
        dlgtest::Pump();
        server.Stop();
        fs::current_path(work.parent_path());
        fs::remove_all(work);
        return 0;
    }

    // The program runs between two runs of the loop, and is compared with
    // their mean: the load of a shared machine drifts over seconds, and a
    // drift then weighs on both sides alike. Loop, program, loop, program,
    // ..., loop: each loop run serves the rounds on both its sides.
    if (!runLoop()) {
        std::fprintf(stderr, "download_bench: the minimal loop did not fetch the file whole\n");
        return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        if (!runProgram()) {
            std::fprintf(stderr, "download_bench: the program did not fetch the file whole\n");
            return 1;
        }
        if (!runLoop()) {
            std::fprintf(stderr, "download_bench: the minimal loop did not fetch the file whole\n");
            return 1;
        }
        const std::size_t n = loop.seconds.size();
        ratios.push_back(program.seconds.back() / ((loop.seconds[n - 2] + loop.seconds[n - 1]) / 2));
    }
    // The steps in between, and the bare loop, fewer times.
    const int steps = std::min(rounds, 3);
    for (int r = 0; r < steps; ++r) {
        if (!runLoop(FetchKind::Bare)) {
            std::fprintf(stderr, "download_bench: the bare loop did not fetch the file whole\n");
            return 1;
        }
        if (!runRetrieval(false) || !runRetrieval(true)) {
            std::fprintf(stderr, "download_bench: FSP_GetFile did not fetch the file whole\n");
            return 1;
        }
        if (!runNotified()) {
            std::fprintf(stderr, "download_bench: FSP_GetFile with the callback did not fetch the file whole\n");
            return 1;
        }
    }
    if (failed) return 1;

    // Cancel Transfer at full speed. The click comes a while into the
    // download; the latency runs from the click (for the timer's click, from
    // the moment the timer was due) to the failure box of the cancelled file.
    std::vector<double> cancelQt, cancelX;
    QWidget* cancelButton = DlgWidget(GetDlgItem(hWnd, IDCANCEL));
    const std::string failure = std::string("Unable to download '") + kRemote + "'.";
    auto cancelOnce = [&](bool byXServer) -> double {
        fs::remove(local / kRemote);
        Clock::time_point clicked{}, boxed{};
        dlgtest::ExpectMessageBox(failure, IDOK, [&] { boxed = Clock::now(); });
        const auto due = Clock::now() + std::chrono::milliseconds(300);
        std::thread xclick;
        if (byXServer) {
#ifdef KELDAR_BENCH_XTEST
            const QPoint at = cancelButton->mapToGlobal(cancelButton->rect().center());
            xclick = std::thread([&clicked, due, at] {
                std::this_thread::sleep_until(due);
                clicked = Clock::now();
                if (!XServerClick(at.x(), at.y())) clicked = {};
            });
#endif
        } else {
            clicked = due;
            QTimer::singleShot(std::chrono::milliseconds(300), Qt::PreciseTimer, cancelButton,
                               [cancelButton] { QTest::mouseClick(cancelButton, Qt::LeftButton); });
        }
        startDownload();
        PumpUntil([&] { return boxed != Clock::time_point{} && idle(); }, 600000);
        if (xclick.joinable()) xclick.join();
        const auto got = fs::exists(local / kRemote) ? fs::file_size(local / kRemote) : 0;
        if (boxed == Clock::time_point{} || clicked == Clock::time_point{} || got >= size) {
            std::fprintf(stderr, "download_bench: the click did not cancel the download\n");
            failed = true;
            return 0;
        }
        return std::chrono::duration<double, std::milli>(boxed - clicked).count();
    };
    const bool onX = QGuiApplication::platformName() == QLatin1String("xcb");
    for (int i = 0; i < cancels && !failed; ++i) {
        cancelQt.push_back(cancelOnce(false));
#ifdef KELDAR_BENCH_XTEST
        if (onX && !failed) cancelX.push_back(cancelOnce(true));
#endif
    }
    if (failed) return 1;

    const double mb = static_cast<double>(size) / (1 << 20);
    const long blocks = static_cast<long>(size / 768 + 1);
    auto line = [&](const char* what, const Result& res) {
        const double s = res.Median();
        std::printf("%-44s %8.3f s  %8.2f MB/s  %6.1f us/block\n", what, s, mb / s, s * 1e6 / blocks);
    };
    std::printf(
        "platform %s: file %zu bytes, %ld blocks of 768 bytes, %d rounds (the steps in between and the bare "
        "loop %d), medians (min-max)\n",
        qPrintable(QGuiApplication::platformName()), size, blocks, rounds, std::min(rounds, 3));
    line("minimal loop, exchanging as the program does", loop);
    line("minimal loop, bare (connected socket, plain open)", bareLoop);
    line("FSP_GetFile, select() wait, no callback", bare);
    line("FSP_GetFile, interface hook, no callback", hooked);
    line("FSP_GetFile, interface hook, progress titles", notified);
    line("whole program (browser, titles, hook)", program);
    if (resizeMs > 0)
        std::printf(
            "the browser resized every %d ms (%s, by %s) during the program's downloads: "
            "%.0f sizes taken a round\n",
            resizeMs, resizeStep > 0 ? (std::to_string(resizeStep) + " px steps").c_str() : "jumps",
            outside.Running() ? "another X client" : "the program itself", static_cast<double>(taken.count) / rounds);
    auto perBlock = [&](std::vector<double> v) {
        for (double& x : v) x = x * 1e6 / static_cast<double>(blocks);
        return v;
    };
    std::printf("main thread's CPU per block, user / kernel: loop %s / %s us, program %s / %s us\n",
                Spread(perBlock(loop.user), "%.1f").c_str(), Spread(perBlock(loop.kernel), "%.1f").c_str(),
                Spread(perBlock(program.user), "%.1f").c_str(), Spread(perBlock(program.kernel), "%.1f").c_str());
    auto reached = [](const std::vector<double>& times) {
        std::vector<double> v;
        for (double r : times) v.push_back(1 / r);
        return v;
    };
    std::printf("program/loop (throughput, per round, against the loop runs on its both sides): %s   time ratio: %s\n",
                Spread(reached(ratios), "%.3f").c_str(), Spread(ratios, "%.3f").c_str());
    std::printf("program/bare loop (throughput, medians): %.3f\n", bareLoop.Median() / program.Median());
    std::printf(
        "program: %.1f us/block waiting in the hook (%ld waits/round), %.1f us/block outside it; "
        "%.1f us/block more than the loop\n",
        programWaited / rounds * 1e6 / blocks, programWaits / rounds,
        (program.Median() - programWaited / rounds) * 1e6 / blocks, (program.Median() - loop.Median()) * 1e6 / blocks);
    std::printf("retrieval on the hook: %.1f us/block waiting\n", hookedWaited / std::min(rounds, 3) * 1e6 / blocks);
    for (double& c : serverCpu) c = c * 1e6 / static_cast<double>(blocks);
    std::printf("test server: %s us of its own CPU per block (during the loop)\n", Spread(serverCpu, "%.1f").c_str());
    std::printf("Cancel Transfer, click to the retrieval's end: QTest click %s ms", Spread(cancelQt, "%.1f").c_str());
    if (onX) {
#ifdef KELDAR_BENCH_XTEST
        std::printf(", X server click %s ms", Spread(cancelX, "%.1f").c_str());
#else
        std::printf(", X server click not built (no xcb-xtest)");
#endif
    }
    std::printf(" (%d each)\n", cancels);

    if (!runDelayed()) return 1;
    reportDelayed();

    NET_SetBlockingHook(nullptr);
    SendMessage(hWnd, WM_CLOSE, 0, 0);
    dlgtest::Pump();
    DestroyWindow(hWnd);
    server.Stop();
    delayed.Stop();
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    return 0;
}
