// A blocking hook that runs network waits on a virtual clock, so that tests
// can run whole retransmission schedules in milliseconds. A wait whose
// datagram is already there (or arrives within a short real grace period)
// returns at once; otherwise the virtual clock moves on by the whole wait.
#pragma once

#include <cstdint>
#include <vector>

#include "netlib.h"

class NetVirtualTimeHook final : public NetBlockingHook {
public:
    struct WaitRecord {
        uint64_t startMs;    // virtual time when the wait began
        uint32_t timeoutMs;  // as asked for
        int32_t result;
    };

    // inner: the hook that really waits (and may dispatch events) for up to
    // graceMs; nullptr means the default select hook.
    explicit NetVirtualTimeHook(NetBlockingHook* inner = nullptr, uint32_t graceMs = 30);

    int32_t Wait(SOCKET s, uint32_t timeoutMs) override;
    bool Lookup(const char* name, in_addr* addr) override;
    void Cancel() override;
    // The exchange's deadlines run on this clock too.
    uint64_t NowMs() override { return now_; }

    uint64_t NowMs() const { return now_; }
    void Advance(uint64_t ms) { now_ += ms; }
    const std::vector<WaitRecord>& Waits() const { return waits_; }

private:
    NetBlockingHook* inner_;
    uint32_t grace_;
    uint64_t now_ = 0;
    std::vector<WaitRecord> waits_;
};

// Installs a hook for the lifetime of the object and restores the previous one.
class ScopedBlockingHook {
public:
    explicit ScopedBlockingHook(NetBlockingHook* hook) : old_(NET_SetBlockingHook(hook)) {}
    ~ScopedBlockingHook() { NET_SetBlockingHook(old_); }
    ScopedBlockingHook(const ScopedBlockingHook&) = delete;
    ScopedBlockingHook& operator=(const ScopedBlockingHook&) = delete;

private:
    NetBlockingHook* old_;
};
