// The interface's blocking hook: network waits and name lookups that keep the
// interface alive.
#include "dlghook.h"

#include <QApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "dlgprivate.h"

namespace dlgi {
int g_netWaitDepth = 0;
std::function<std::chrono::steady_clock::time_point()> g_inputClock;
}  // namespace dlgi

namespace {

using Clock = std::chrono::steady_clock;

// The waits in progress, innermost first, linked through the stack.
struct WaitState {
    bool cancelled = false;
    QEventLoop* loop = nullptr;
    WaitState* outer = nullptr;
};
WaitState* g_innermost = nullptr;

class ActiveScope {
public:
    explicit ActiveScope(WaitState* st) : st_(st) {
        st->outer = g_innermost;
        g_innermost = st;
        ++dlgi::g_netWaitDepth;
    }
    ~ActiveScope() {
        g_innermost = st_->outer;
        --dlgi::g_netWaitDepth;
    }

private:
    WaitState* st_;
};

// Whether the program runs a widget application, with windows to keep alive.
bool HaveWidgets() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// 1 readable (or in error: the receive will tell), 0 not yet, -1 not a socket.
int PollNow(int fd) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (p.revents & POLLNVAL)) return -1;
    return r > 0 ? 1 : 0;
}

// Waits up to usec microseconds in the kernel alone. A loopback or LAN reply
// usually lands within that, and catching it here saves building a nested
// event loop for every block of a transfer.
int PollBriefly(int fd, long usec) {
    pollfd p{fd, POLLIN, 0};
    timespec ts{usec / 1000000, (usec % 1000000) * 1000};
    int r;
    do {
        r = ::ppoll(&p, 1, &ts, nullptr);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || (p.revents & POLLNVAL)) return -1;
    return r > 0 ? 1 : 0;
}

// The time that paces input: `now` of the steady clock, or the tests' own.
Clock::time_point InputTime(Clock::time_point now) { return dlgi::g_inputClock ? dlgi::g_inputClock() : now; }

// The processor time this thread has used, on the tests' clock when they
// set one. What handling input costs is measured on it, so that a loaded
// machine taking the processor away meanwhile is not counted against the
// window.
Clock::duration ThreadTimeNow() {
    if (dlgi::g_inputClock) return dlgi::g_inputClock().time_since_epoch();
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                       std::chrono::nanoseconds(ts.tv_nsec));
}

// When the hook last let the window system's input through (clicks, keys,
// repaints, timers).
Clock::time_point g_lastInput;

// While replies come at once, a transfer makes a wait every few tens of
// microseconds, and handling the window system's input each time would cost
// as much as the exchange itself. Input is let through at most this often
// then: far below what a user can notice, far inside a prompt Cancel.
constexpr auto kInputInterval = std::chrono::milliseconds(5);

// The kernel alone waits for the reply this long before the nested event
// loop takes over, so a silent server holds input back no longer than the
// interval above once more. Not shorter: for a time-out of a millisecond or
// less the kernel arms the timer hardware, and on a virtual machine that
// costs a few microseconds of every block.
constexpr long kBriefPollUs = 5000;

// The reply waits while input is handled. A click or a key costs the
// transfer microseconds, but a resized or maximised window is laid out and
// painted whole, milliseconds each time, and a dragged frame asks for that
// at the screen's rate. So the next input waits kInputShare times the
// processor time the last took: the window keeps at most a fortieth of a
// fast transfer, and never waits more than kMaxInputInterval, so a drag is
// still drawn ten times a second and a Cancel is still taken at once.
constexpr int kInputShare = 40;
constexpr auto kMaxInputInterval = std::chrono::milliseconds(100);
Clock::duration g_inputInterval = kInputInterval;

// Input that is already there (clicks, keys, repaints), without waiting.
void DispatchInput() {
    const auto used = ThreadTimeNow();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_lastInput = InputTime(Clock::now());
    g_inputInterval =
        std::clamp<Clock::duration>((ThreadTimeNow() - used) * kInputShare, kInputInterval, kMaxInputInterval);
}

// The window system's input when it is due by `now`; our own posted
// messages always (they cost nothing when there are none). Returns whether
// anything could have run.
bool DispatchPending(Clock::time_point now) {
    bool ran = false;
    if (now - g_lastInput >= g_inputInterval) {
        DispatchInput();
        ran = true;
    }
    if (!dlgi::QueueEmpty()) ran = dlgi::DispatchQueued() > 0 || ran;
    return ran;
}

// Sleeps until fd is readable, the deadline passes, the wait is cancelled, or
// something is posted; handles everything that arrives meanwhile. Returns 1,
// 0 (deadline) or -1 (fd unusable), or -2 when cancelled.
int WaitReadable(int fd, WaitState& st, bool unlimited, Clock::time_point deadline) {
    QEventLoop loop;
    st.loop = &loop;
    dlgi::WaiterScope waiter(&loop);
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    int result;
    for (;;) {
        dlgi::DispatchQueued();
        if (st.cancelled) {
            result = -2;
            break;
        }
        int r = PollNow(fd);
        if (r != 0) {
            result = r;
            break;
        }
        if (!unlimited) {
            auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                result = 0;
                break;
            }
            // Rounded up, so the wait never ends before its time.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
            timer.start(ms);
        }
        loop.exec();
        g_lastInput = InputTime(Clock::now());
    }
    st.loop = nullptr;
    return result;
}

struct LookupJob {
    std::string name;
    int efd = -1;
    std::atomic<bool> done{false};
    bool ok = false;
    in_addr addr{};
    ~LookupJob() {
        if (efd >= 0) ::close(efd);
    }
};

void Resolve(LookupJob& job) { job.ok = NET_LookupIPv4(job.name.c_str(), &job.addr); }

}  // namespace

int32_t DlgBlockingHook::Wait(SOCKET s, uint32_t timeoutMs) {
    if (s < 0) return SOCKET_ERROR;
    if (!HaveWidgets()) return NET_DefaultBlockingHook().Wait(s, timeoutMs);
    WaitState st;
    ActiveScope scope(&st);
    const bool unlimited = timeoutMs == NET_INFINITE;
    // One clock read serves the deadline and the input interval: the brief
    // poll moves the time on by a fraction of that interval at most.
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    // Fast path: the reply is already there, or arrives within a moment.
    // Input that has arrived is still handled, but no event loop is built.
    // A message already posted is not kept waiting for it.
    long brief = dlgi::QueueEmpty() ? kBriefPollUs : 0;
    if (!unlimited) brief = std::min<long>(brief, static_cast<long>(timeoutMs) * 1000);
    int r = PollBriefly(s, brief);
    if (r != 0) {
        const bool ran = DispatchPending(InputTime(start));
        if (st.cancelled) return NET_WAIT_CANCELLED;
        if (r > 0 && ran) r = PollNow(s);  // a handler may have closed the socket
        return r < 0 ? SOCKET_ERROR : 1;
    }
    r = WaitReadable(s, st, unlimited, deadline);
    if (r == -2) return NET_WAIT_CANCELLED;
    return r < 0 ? SOCKET_ERROR : r;
}

bool DlgBlockingHook::Lookup(const char* name, in_addr* addr) {
    if (!HaveWidgets()) return NET_DefaultBlockingHook().Lookup(name, addr);
    auto job = std::make_shared<LookupJob>();
    job->name = name ? name : "";
    job->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job->efd < 0) return NET_DefaultBlockingHook().Lookup(name, addr);
    try {
        // The thread keeps its own reference: a lookup given up by the
        // interface finishes into a record nobody reads any more.
        std::thread([job] {
            Resolve(*job);
            job->done.store(true, std::memory_order_release);
            uint64_t one = 1;
            ssize_t n;
            do {
                n = ::write(job->efd, &one, sizeof one);
            } while (n < 0 && errno == EINTR);
        }).detach();
    } catch (...) {
        return NET_DefaultBlockingHook().Lookup(name, addr);
    }
    WaitState st;
    ActiveScope scope(&st);
    // Waited for at least once, even when the helper is back before the wait
    // begins: what is already posted is handled first and may cancel, as in a
    // network wait whose reply is already there.
    do {
        int r = WaitReadable(job->efd, st, true, Clock::now());
        if (r == -2 || r < 0) return false;
        uint64_t count;
        (void)!::read(job->efd, &count, sizeof count);
    } while (!job->done.load(std::memory_order_acquire));
    if (st.cancelled || !job->ok) return false;
    *addr = job->addr;
    return true;
}

void DlgBlockingHook::Cancel() {
    for (WaitState* st = g_innermost; st; st = st->outer) {
        st->cancelled = true;
        if (st->loop) st->loop->quit();
    }
}

DlgBlockingHook& DlgGetBlockingHook() {
    static DlgBlockingHook hook;
    return hook;
}

void DlgInstallBlockingHook() { NET_SetBlockingHook(&DlgGetBlockingHook()); }
