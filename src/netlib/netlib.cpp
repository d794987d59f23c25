#include "netlib.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "printdebug.h"

const sockaddr_in INET_ZERO = [] {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    return sa;
}();

bool NET_LookupIPv4(const char* name, in_addr* out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
    bool ok = false;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            *out = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            ok = true;
            break;
        }
    }
    ::freeaddrinfo(res);
    return ok;
}

namespace {

NetSocketFn g_socketFn = nullptr;

int MakeSocket(int domain, int type, int protocol) {
    return g_socketFn ? g_socketFn(domain, type, protocol) : ::socket(domain, type, protocol);
}

class SelectHook final : public NetBlockingHook {
public:
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override {
        if (s < 0 || s >= FD_SETSIZE) return SOCKET_ERROR;
        using Clock = std::chrono::steady_clock;
        const bool unlimited = timeoutMs == NET_INFINITE;
        const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
        for (;;) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(s, &rd);
            timeval tv{};
            timeval* ptv = nullptr;
            if (!unlimited) {
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
                if (left.count() < 0) left = std::chrono::microseconds(0);
                tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
                tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
                ptv = &tv;
            }
            int r = ::select(s + 1, &rd, nullptr, nullptr, ptv);
            if (r < 0 && errno == EINTR) continue;
            return r < 0 ? SOCKET_ERROR : (r > 0 ? 1 : 0);
        }
    }
    bool Lookup(const char* name, in_addr* addr) override { return NET_LookupIPv4(name, addr); }
    void Cancel() override {}
};

SelectHook g_selectHook;
NetBlockingHook* g_hook = &g_selectHook;
int g_depth = 0;           // blocking calls running (nested only through a hook)
bool g_cancelled = false;  // set by NET_CancelBlockingCall for the running call

// Brackets one blocking call: clears a stale cancel and reports one made
// while the call ran.
class BlockingCall {
public:
    BlockingCall() {
        if (g_depth++ == 0) g_cancelled = false;
    }
    ~BlockingCall() {
        if (--g_depth == 0) g_cancelled = false;
    }
    bool Cancelled() const { return g_cancelled; }
};

}  // namespace

uint64_t NetBlockingHook::NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

NetBlockingHook& NET_DefaultBlockingHook() { return g_selectHook; }

NetBlockingHook* NET_SetBlockingHook(NetBlockingHook* hook) {
    NetBlockingHook* old = g_hook;
    g_hook = hook ? hook : &g_selectHook;
    return old;
}

NetBlockingHook* NET_GetBlockingHook() { return g_hook; }

bool NET_InBlockingCall() { return g_depth > 0; }

bool NET_CancelBlockingCall() {
    if (g_depth == 0) return false;
    g_cancelled = true;
    g_hook->Cancel();
    return true;
}

void NET_SetSocketFunction(NetSocketFn fn) { g_socketFn = fn; }

uint16_t NET_Init() {
    // There is no socket library to start on Linux; what can fail is the
    // IPv4 stack itself, so make sure a UDP socket can be had.
    int s = MakeSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 0;
    ::close(s);
    return 1;
}

uint16_t NET_ResolveAddress(const char* szHost, sockaddr_in* lpsa, uint16_t port) {
    *lpsa = INET_ZERO;
    lpsa->sin_addr.s_addr = ::inet_addr(szHost ? szHost : "");
    if (lpsa->sin_addr.s_addr == INADDR_NONE) {
        in_addr addr{};
        bool ok;
        {
            BlockingCall call;
            ok = g_hook->Lookup(szHost ? szHost : "", &addr) && !call.Cancelled();
        }
        if (!ok) return 0;
        lpsa->sin_addr = addr;
    }
    lpsa->sin_family = AF_INET;
    lpsa->sin_port = htons(port);
    return 1;
}

SOCKET NET_Connect(const char* /*szMyName*/, uint16_t nMyPort, const char* szHost, uint16_t nHostPort,
                   sockaddr_in* lpsaHost) {
    int s = MakeSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return INVALID_SOCKET;

    sockaddr_in local = INET_ZERO;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    uint16_t port = nMyPort;
    int rc = -1;
    for (int steps = 0;; ++steps) {
        local.sin_port = htons(port);
        rc = ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        if (rc == 0 || steps >= 32) break;
        port = static_cast<uint16_t>(port + 1);
    }
    if (rc != 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    _PRINTDEBUG("NET_Connect: My port is %d\n", static_cast<int>(port));

    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &blen) != 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    if (!NET_ResolveAddress(szHost, lpsaHost, nHostPort)) {
        ::close(s);
        return INVALID_SOCKET;
    }
    return s;
}

int32_t NET_WaitReceive(SOCKET s, uint32_t dwTimeout) {
    if (dwTimeout != NET_INFINITE && dwTimeout < 500) dwTimeout = 500;
    BlockingCall call;
    int32_t r = g_hook->Wait(s, dwTimeout);
    return call.Cancelled() ? NET_WAIT_CANCELLED : r;
}

uint64_t NET_NowMs() { return g_hook->NowMs(); }

int32_t NET_WaitReceiveUntil(SOCKET s, uint64_t dwDeadlineMs) {
    const uint64_t now = g_hook->NowMs();
    if (now >= dwDeadlineMs) return 0;
    const uint64_t left = dwDeadlineMs - now;
    // Below the unlimited value: a deadline is never a wait without end.
    const uint32_t ms = left < NET_INFINITE ? static_cast<uint32_t>(left) : NET_INFINITE - 1;
    BlockingCall call;
    int32_t r = g_hook->Wait(s, ms);
    return call.Cancelled() ? NET_WAIT_CANCELLED : r;
}

void NET_Disconnect(SOCKET s) {
    if (s >= 0) ::close(s);
}

void NET_Done() {}
