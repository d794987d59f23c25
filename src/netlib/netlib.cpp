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

bool NET_LookupIPv4(const char* szName, in_addr* lpAddr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* lpRes = nullptr;
    if (::getaddrinfo(szName, nullptr, &hints, &lpRes) != 0 || lpRes == nullptr) return false;
    bool bOk = false;
    for (addrinfo* ai = lpRes; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            *lpAddr = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
            bOk = true;
            break;
        }
    }
    ::freeaddrinfo(lpRes);
    return bOk;
}

namespace {

NetSocketFn lpfnSocket = nullptr;
// Starts of the network not yet matched by a shutdown, as the desktop
// platform's socket library counts them.
int nInitCount = 0;

int MakeSocket(int nDomain, int nType, int nProtocol) {
    return lpfnSocket ? lpfnSocket(nDomain, nType, nProtocol) : ::socket(nDomain, nType, nProtocol);
}

class SelectHook final : public NetBlockingHook {
public:
    int32_t Wait(SOCKET s, uint32_t dwTimeoutMs) override {
        if (s < 0 || s >= FD_SETSIZE) return SOCKET_ERROR;
        using Clock = std::chrono::steady_clock;
        const bool bUnlimited = dwTimeoutMs == NET_INFINITE;
        const auto deadline = Clock::now() + std::chrono::milliseconds(bUnlimited ? 0 : dwTimeoutMs);
        for (;;) {
            fd_set rd;
            FD_ZERO(&rd);
            FD_SET(s, &rd);
            timeval tv{};
            timeval* lpTv = nullptr;
            if (!bUnlimited) {
                auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
                if (left.count() < 0) left = std::chrono::microseconds(0);
                tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
                tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
                lpTv = &tv;
            }
            int nReady = ::select(s + 1, &rd, nullptr, nullptr, lpTv);
            if (nReady < 0 && errno == EINTR) continue;
            return nReady < 0 ? SOCKET_ERROR : (nReady > 0 ? 1 : 0);
        }
    }
    bool Lookup(const char* szName, in_addr* lpAddr) override { return NET_LookupIPv4(szName, lpAddr); }
    void Cancel() override {}
};

SelectHook selectHook;
NetBlockingHook* lpHook = &selectHook;
int nDepth = 0;           // blocking calls running (nested only through a hook)
bool bCancelled = false;  // set by NET_CancelBlockingCall for the running call

// Brackets one blocking call: clears a stale cancel and reports one made
// while the call ran.
class BlockingCall {
public:
    BlockingCall() {
        if (nDepth++ == 0) bCancelled = false;
    }
    ~BlockingCall() {
        if (--nDepth == 0) bCancelled = false;
    }
    bool Cancelled() const { return bCancelled; }
};

}  // namespace

uint64_t NetBlockingHook::NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

NetBlockingHook& NET_DefaultBlockingHook() { return selectHook; }

NetBlockingHook* NET_SetBlockingHook(NetBlockingHook* lpNewHook) {
    NetBlockingHook* lpOld = lpHook;
    lpHook = lpNewHook ? lpNewHook : &selectHook;
    return lpOld;
}

NetBlockingHook* NET_GetBlockingHook() { return lpHook; }

bool NET_InBlockingCall() { return nDepth > 0; }

bool NET_CancelBlockingCall() {
    if (nDepth == 0) return false;
    bCancelled = true;
    lpHook->Cancel();
    return true;
}

void NET_SetSocketFunction(NetSocketFn lpfnNew) { lpfnSocket = lpfnNew; }

uint16_t NET_Init() {
    // There is no socket library to start on Linux; what can fail is the
    // IPv4 stack itself, so make sure a UDP socket can be had.
    int s = MakeSocket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return 0;
    ::close(s);
    ++nInitCount;
    return 1;
}

uint16_t NET_ResolveAddress(const char* szHost, sockaddr_in* lpsa, uint16_t port) {
    *lpsa = INET_ZERO;
    lpsa->sin_addr.s_addr = ::inet_addr(szHost ? szHost : "");
    if (lpsa->sin_addr.s_addr == INADDR_NONE) {
        in_addr addr{};
        bool bOk;
        {
            BlockingCall call;
            bOk = lpHook->Lookup(szHost ? szHost : "", &addr) && !call.Cancelled();
        }
        if (!bOk) return 0;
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

    sockaddr_in saLocal = INET_ZERO;
    saLocal.sin_addr.s_addr = htonl(INADDR_ANY);
    uint16_t wPort = nMyPort;
    int nRc = -1;
    for (int nSteps = 0;; ++nSteps) {
        saLocal.sin_port = htons(wPort);
        nRc = ::bind(s, reinterpret_cast<const sockaddr*>(&saLocal), sizeof saLocal);
        if (nRc == 0 || nSteps >= 32) break;
        wPort = static_cast<uint16_t>(wPort + 1);
    }
    if (nRc != 0) {
        ::close(s);
        return INVALID_SOCKET;
    }
    _PRINTDEBUG("NET_Connect: My port is %d\n", static_cast<int>(wPort));

    sockaddr_in saBound{};
    socklen_t dwBoundLen = sizeof saBound;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&saBound), &dwBoundLen) != 0) {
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
    int32_t nResult = lpHook->Wait(s, dwTimeout);
    return call.Cancelled() ? NET_WAIT_CANCELLED : nResult;
}

uint64_t NET_NowMs() { return lpHook->NowMs(); }

int32_t NET_WaitReceiveUntil(SOCKET s, uint64_t qwDeadlineMs) {
    const uint64_t qwNow = lpHook->NowMs();
    if (qwNow >= qwDeadlineMs) return 0;
    const uint64_t qwLeft = qwDeadlineMs - qwNow;
    // Below the unlimited value: a deadline is never a wait without end.
    const uint32_t dwMs = qwLeft < NET_INFINITE ? static_cast<uint32_t>(qwLeft) : NET_INFINITE - 1;
    BlockingCall call;
    int32_t nResult = lpHook->Wait(s, dwMs);
    return call.Cancelled() ? NET_WAIT_CANCELLED : nResult;
}

void NET_Disconnect(SOCKET s) {
    if (s >= 0) ::close(s);
}

void NET_Done() { --nInitCount; }

int NET_InitCount() { return nInitCount; }
