// Cost of one network wait through the interface's blocking hook, against a
// bare select() and against the plain select hook, on loopback UDP:
//   - ReplyWaiting: the datagram is already there (the fast path);
//   - RoundTrip: a request to an echo thread, then the wait for its reply;
//   - FreshLoop: for reference, a new nested event loop with a socket
//     notifier and a timer for every wait (what the hook avoids when it can);
//   - SilentWait: a 200 ms wait that no datagram ends (a silent server),
//     whose CPU time shows that the wait sleeps instead of spinning.
// Needs a platform plugin: run with QT_QPA_PLATFORM=offscreen when headless.
#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <benchmark/benchmark.h>

#include "dlghook.h"
#include "netlib.h"
#include "sockets.h"

namespace {

using testsupport::BindLoopback;
using testsupport::BoundAddress;

void Send(int from, const sockaddr_in& to) {
    char b[16] = {};
    ::sendto(from, b, sizeof b, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void Drain(int s) {
    char b[64];
    ::recv(s, b, sizeof b, 0);
}

int BareSelect(int s, uint32_t ms) {
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(s, &rd);
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    return ::select(s + 1, &rd, nullptr, nullptr, &tv);
}

int FreshLoop(int s, uint32_t ms) {
    QEventLoop loop;
    QSocketNotifier n(s, QSocketNotifier::Read);
    QObject::connect(&n, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer t;
    t.setSingleShot(true);
    t.setTimerType(Qt::PreciseTimer);
    QObject::connect(&t, &QTimer::timeout, &loop, &QEventLoop::quit);
    t.start(static_cast<int>(ms));
    loop.exec();
    return t.isActive() ? 1 : 0;
}

enum Waiter { kBare, kSelectHook, kDlgHook, kFresh };

int WaitWith(Waiter w, int s, uint32_t ms) {
    switch (w) {
        case kBare: return BareSelect(s, ms);
        case kSelectHook: return NET_DefaultBlockingHook().Wait(s, ms);
        case kDlgHook: return DlgGetBlockingHook().Wait(s, ms);
        case kFresh: return FreshLoop(s, ms);
    }
    return -1;
}

void ReplyWaiting(benchmark::State& state) {
    const auto w = static_cast<Waiter>(state.range(0));
    int a = BindLoopback(), b = BindLoopback();
    sockaddr_in to = BoundAddress(a);
    for (auto _ : state) {
        state.PauseTiming();
        Send(b, to);
        while (BareSelect(a, 0) == 0) {
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(WaitWith(w, a, 1000));
        state.PauseTiming();
        Drain(a);
        state.ResumeTiming();
    }
    ::close(a);
    ::close(b);
}

void RoundTrip(benchmark::State& state) {
    const auto w = static_cast<Waiter>(state.range(0));
    int client = BindLoopback(), echo = BindLoopback();
    sockaddr_in echoAddr = BoundAddress(echo);
    std::atomic<bool> stop{false};
    std::thread echoer([&] {
        char buf[64];
        while (!stop.load()) {
            if (BareSelect(echo, 50) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = ::recvfrom(echo, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) ::sendto(echo, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    for (auto _ : state) {
        Send(client, echoAddr);
        int r = WaitWith(w, client, 1000);
        if (r != 1) state.SkipWithError("no reply");
        Drain(client);
    }
    stop = true;
    echoer.join();
    ::close(client);
    ::close(echo);
}

// The CPU column is what the waiting thread used; for a wait that sleeps it
// stays a small fraction of the 200 ms.
void SilentWait(benchmark::State& state) {
    const auto w = static_cast<Waiter>(state.range(0));
    int s = BindLoopback();
    for (auto _ : state)
        if (WaitWith(w, s, 200) != 0) state.SkipWithError("the silent wait did not time out");
    ::close(s);
}

void Args(benchmark::internal::Benchmark* b) {
    b->ArgName("waiter");
    for (int w : {kBare, kSelectHook, kDlgHook, kFresh}) b->Arg(w);
}

BENCHMARK(ReplyWaiting)->Apply(Args);
BENCHMARK(RoundTrip)->Apply(Args)->UseRealTime();
BENCHMARK(SilentWait)->Apply(Args)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
