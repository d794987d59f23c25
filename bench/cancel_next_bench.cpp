// How soon the next file starts after Cancel Transfer, however long the user
// takes to answer the failure box. The real browser (on the platform given
// by QT_QPA_PLATFORM; ./scripts/bench also runs it on a real X server)
// fetches two files from keldar-fspserve running as a process of its own
// with its usual key hold; "&Cancel Transfer" is clicked through the
// platform during the first file, and "Unable to download 'big.bin',
// continue?" is answered with OK a set time after the click. Timed from the
// OK to the first block of the next file on disk (seen at the start of the
// network wait that follows it).
//
//   cancel_next_bench [--server PATH] [--runs N] [--key-hold MS]
//                     (defaults: keldar-fspserve beside this program's
//                     build, 5 runs per delay, 3000 ms)
// It runs with the others from ./scripts/bench.
#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "answer_host.h"
#include "browser.h"
#include "dlghook.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "fsp.h"
#include "keldar.h"
#include "netlib.h"
#include "printdebug.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The state of the browser the benchmark runs.
BROWSER_STATE g_browser;

// keldar-fspserve as a child process; its port from the line it prints when
// it serves. The child dies with this program.
struct ServerChild {
    pid_t pid = -1;
    uint16_t port = 0;

    bool Start(const std::string& exe, const std::vector<std::string>& args) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        std::vector<std::string> words{exe};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::string text;
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            const std::size_t at = text.find("keldar-fspserve: serving ");
            const std::size_t eol = at == std::string::npos ? at : text.find('\n', at);
            if (eol != std::string::npos) {
                const std::string line = text.substr(at, eol - at);
                port = static_cast<uint16_t>(std::strtol(line.c_str() + line.rfind(':') + 1, nullptr, 10));
                break;
            }
        }
        ::close(out[0]);
        return pid > 0 && port != 0;
    }
    ~ServerChild() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
};

// Notes the first network wait that starts once `watch` has a block on disk.
class FirstBlockHook final : public NetBlockingHook {
public:
    explicit FirstBlockHook(NetBlockingHook* inner) : inner_(inner) {}
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        if (armed_ && seen_ == Clock::time_point{}) {
            std::error_code ec;
            if (fs::file_size(watch_, ec) > 0 && !ec) seen_ = Clock::now();
        }
        return inner_->Wait(s, timeoutMs);
    }
    bool Lookup(const char* name, in_addr* addr) override { return inner_->Lookup(name, addr); }
    void Cancel() override { inner_->Cancel(); }
    void Arm(const fs::path& watch) {
        watch_ = watch;
        seen_ = {};
        armed_ = true;
    }
    Clock::time_point Seen() const { return seen_; }

private:
    NetBlockingHook* inner_;
    fs::path watch_;
    bool armed_ = false;
    Clock::time_point seen_{};
};

std::string Spread(std::vector<double> v) {
    if (v.empty()) return "-";
    std::sort(v.begin(), v.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.2f (%.2f-%.2f)", v[v.size() / 2], v.front(), v.back());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string serverExe =
        (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools/fspserve" / "keldar-fspserve").string();
    int runs = 5;
    std::string keyHold = "3000";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--server")) serverExe = argv[i + 1];
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--key-hold")) keyHold = argv[i + 1];
    }
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    SetDebugSink([](std::string_view) {});

    const fs::path work = fs::temp_directory_path() / ("keldar-cancel-bench-" + std::to_string(::getpid()));
    const fs::path served = work / "served", local = work / "local";
    fs::create_directories(served);
    fs::create_directories(local);
    fs::create_directories(work / "config");
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);  // the check boxes' defaults, not the user's
    const std::size_t bigSize = 64u << 20, nextSize = 100000;
    for (const auto& [name, n] : {std::pair<const char*, std::size_t>{"big.bin", bigSize}, {"next.bin", nextSize}}) {
        std::ofstream f(served / name, std::ios::binary);
        for (std::size_t i = 0; i < n; ++i) f.put(static_cast<char>((i * 2654435761u) >> 13));
    }

    ServerChild server;
    if (!server.Start(serverExe, {"--no-control", "--key-hold", keyHold, "--port", "0", served.string()})) {
        std::fprintf(stderr, "cancel_next_bench: %s did not start\n", serverExe.c_str());
        return 1;
    }

    QApplication app(argc, argv);
    RegisterKeldarResources();
    DlgInstallBlockingHook();
    if (!FSP_Init()) return 1;
    fs::current_path(local);
    dlgtest::BeginScript();
    bool failed = false;
    dlgtest::SetFailureHandler([&](const std::string& what) {
        std::fprintf(stderr, "cancel_next_bench: unexpected %s\n", what.c_str());
        failed = true;
    });
    FirstBlockHook hook(NET_GetBlockingHook());
    NET_SetBlockingHook(&hook);

    AnswerHostDialog(server.port);
    HWND hWnd = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                                  reinterpret_cast<LPARAM>(&g_browser));
    if (!hWnd ||
        !dlgtest::PumpUntil([] { return g_browser.dlpCurrent && g_browser.dlpCurrent == g_browser.dlpRoot; }, 10000)) {
        std::fprintf(stderr, "cancel_next_bench: the browser did not show the root\n");
        return 1;
    }
    dlgtest::PumpUntil([] { return !NET_InBlockingCall(); }, 1000);
    CheckDlgButton(hWnd, IDC_APPEND, BST_UNCHECKED);  // each run fetches anew
    QWidget* cancelButton = DlgWidget(GetDlgItem(hWnd, IDC_CANCELTRANSFER));
    auto idle = [&] {
        char t[400];
        GetWindowText(hWnd, t, sizeof t);
        return std::strcmp(t, "FSP Directory") == 0 && IsWindowEnabled(GetDlgItem(hWnd, IDC_FETCH));
    };

    // One run: the OK comes `lateMs` after the click on Cancel Transfer.
    auto runOnce = [&](int lateMs) -> double {
        for (const char* name : {"big.bin", "next.bin"}) fs::remove(local / name);
        Clock::time_point clicked{}, ok{};
        dlgtest::ExpectMessageBox("Unable to download 'big.bin', continue?", IDOK, [&] {
            const auto due = clicked + std::chrono::milliseconds(lateMs);
            dlgtest::PumpUntil([&] { return Clock::now() >= due; }, lateMs + 1000);
            hook.Arm(local / "next.bin");
            ok = Clock::now();
        });
        QTimer::singleShot(std::chrono::milliseconds(300), Qt::PreciseTimer, cancelButton, [&] {
            clicked = Clock::now();
            QTest::mouseClick(cancelButton, Qt::LeftButton);
        });
        SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, FALSE, -1);
        for (const char* name : {"big.bin", "next.bin"}) {
            const LRESULT i = SendDlgItemMessage(hWnd, IDC_FILELIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                 reinterpret_cast<LPARAM>(name));
            SendDlgItemMessage(hWnd, IDC_FILELIST, LB_SETSEL, TRUE, i);
        }
        SetFocus(GetDlgItem(hWnd, IDC_FILELIST));
        SendDlgItemMessage(hWnd, IDC_FETCH, BM_CLICK, 0, 0);
        dlgtest::PumpUntil([&] { return ok != Clock::time_point{} && idle(); }, 120000);
        std::error_code ec;
        if (ok == Clock::time_point{} || hook.Seen() == Clock::time_point{} ||
            fs::file_size(local / "next.bin", ec) != nextSize || fs::file_size(local / "big.bin", ec) >= bigSize) {
            std::fprintf(stderr, "cancel_next_bench: the run at %d ms did not cancel and go on\n", lateMs);
            failed = true;
            return 0;
        }
        return std::chrono::duration<double, std::milli>(hook.Seen() - ok).count();
    };

    std::printf(
        "platform %s, keldar-fspserve with --key-hold %s: OK to the next file's first block, ms, "
        "median (min-max) of %d runs\n",
        qPrintable(QGuiApplication::platformName()), keyHold.c_str(), runs);
    for (int lateMs : {100, 1500, 10000}) {
        std::vector<double> v;
        for (int i = 0; i < runs && !failed; ++i) v.push_back(runOnce(lateMs));
        if (failed) return 1;
        std::printf("OK %5.1f s after the cancel: %s\n", lateMs / 1000.0, Spread(v).c_str());
        std::fflush(stdout);
    }

    NET_SetBlockingHook(nullptr);
    SendMessage(hWnd, WM_CLOSE, 0, 0);
    dlgtest::Pump();
    DestroyWindow(hWnd);
    fs::current_path(work.parent_path());
    fs::remove_all(work);
    return 0;
}
