#include "virtual_time_hook.h"

#include <algorithm>

NetVirtualTimeHook::NetVirtualTimeHook(NetBlockingHook* inner, uint32_t graceMs)
    : inner_(inner ? inner : &NET_DefaultBlockingHook()), grace_(graceMs) {}

int32_t NetVirtualTimeHook::Wait(SOCKET s, uint32_t timeoutMs) {
    const uint64_t start = now_;
    const uint32_t real = std::min(timeoutMs, grace_);
    int32_t r = inner_->Wait(s, real);
    if (r == 0) now_ += (timeoutMs == NET_INFINITE) ? real : timeoutMs;
    waits_.push_back({start, timeoutMs, r});
    return r;
}

bool NetVirtualTimeHook::Lookup(const char* name, in_addr* addr) { return inner_->Lookup(name, addr); }

void NetVirtualTimeHook::Cancel() { inner_->Cancel(); }
