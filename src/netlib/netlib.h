// UDP transport: socket set-up, name resolution and the bounded wait for a
// datagram. Blocking calls go through a replaceable hook so that a user
// interface can keep dispatching its events while the network waits.
#pragma once

#include <netinet/in.h>

#include <cstdint>

// A socket is a plain file descriptor.
using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int32_t SOCKET_ERROR = -1;

// Result of a wait that was cancelled through NET_CancelBlockingCall.
inline constexpr int32_t NET_WAIT_CANCELLED = -2;

// Time-out value that stands for an unlimited wait.
inline constexpr uint32_t NET_INFINITE = 0xFFFFFFFFu;

// Family AF_INET, port 0, address 0.0.0.0: every address this module fills
// starts as a copy of it.
extern const sockaddr_in INET_ZERO;

// Starts the network for the program (1), or says it cannot be had (0).
// Every start that succeeded is matched by one NET_Done when the program is
// done with the network.
uint16_t NET_Init();
uint16_t NET_ResolveAddress(const char* szHost, sockaddr_in* lpsa, uint16_t port);
// Looks up an IPv4 address for a host name (or dotted address) with
// getaddrinfo() and stores the first one in *lpAddr; *lpAddr is left alone
// when there is none. Blocks, bypasses the blocking hook and keeps no state,
// so a hook may call it from any thread.
bool NET_LookupIPv4(const char* szName, in_addr* lpAddr);
// szMyName is accepted for the callers' sake but not resolved: the socket is
// bound to the wildcard address, so that it reaches hosts other than loopback.
SOCKET NET_Connect(const char* szMyName, uint16_t nMyPort, const char* szHost, uint16_t nHostPort,
                   sockaddr_in* lpsaHost);
// 1: a datagram is waiting; 0: time-out; SOCKET_ERROR: the wait failed;
// NET_WAIT_CANCELLED: the wait was cancelled.
int32_t NET_WaitReceive(SOCKET s, uint32_t dwTimeout);
// The same, but the wait ends at a fixed point of NET_NowMs() however often it
// is resumed: 0 at once when that point has passed. No minimum applies, so a
// wait resumed after an unwanted datagram lasts only what is left of it.
int32_t NET_WaitReceiveUntil(SOCKET s, uint64_t qwDeadlineMs);
// Milliseconds on the clock the installed hook waits on.
uint64_t NET_NowMs();
void NET_Disconnect(SOCKET s);
void NET_Done();
// Starts that succeeded less NET_Done calls: 0 when every start has been
// matched by its shutdown, below 0 after a shutdown that had no start.
int NET_InitCount();

// How blocking calls wait. Every method runs on the thread that called the
// network function; an implementation may dispatch user-interface events
// while it waits, and handlers run then may call NET_CancelBlockingCall.
class NetBlockingHook {
public:
    virtual ~NetBlockingHook() = default;
    // Waits until s is readable or dwTimeoutMs have passed (NET_INFINITE: no
    // limit). Returns 1, 0, SOCKET_ERROR or NET_WAIT_CANCELLED. An
    // interrupted system call is repeated, not reported.
    virtual int32_t Wait(SOCKET s, uint32_t dwTimeoutMs) = 0;
    // Looks an IPv4 host name up. Returns false when it does not resolve or
    // the lookup was cancelled.
    virtual bool Lookup(const char* szName, in_addr* lpAddr) = 0;
    // Called by NET_CancelBlockingCall while Wait or Lookup runs: makes the
    // running call return at once (Wait with NET_WAIT_CANCELLED).
    virtual void Cancel() = 0;
    // The clock Wait's time-outs run on, in milliseconds from any origin. The
    // default is the monotonic system clock; a hook that simulates time
    // returns its own.
    virtual uint64_t NowMs();
};

// Plain select() and getaddrinfo(): dispatches nothing.
NetBlockingHook& NET_DefaultBlockingHook();

// Installs a hook (nullptr: the default one) and returns the previous one.
NetBlockingHook* NET_SetBlockingHook(NetBlockingHook* lpNewHook);
NetBlockingHook* NET_GetBlockingHook();

// True while a wait or a lookup is running.
bool NET_InBlockingCall();

// Cancels the wait or lookup in progress; returns false when none runs (then
// nothing happens: a cancel never carries over to a later call).
bool NET_CancelBlockingCall();

// Test seam: the socket() call behind NET_Init and NET_Connect. nullptr
// restores the system's.
using NetSocketFn = int (*)(int nDomain, int nType, int nProtocol);
void NET_SetSocketFunction(NetSocketFn lpfnNew);
