// The network blocking hook of the user interface. While a network wait or a
// name lookup runs, the interface keeps handling input, repaints, title
// changes and posted messages, nested inside the wait (posted messages and
// keys are dispatched without the dialog keyboard handling). A wait first
// polls the socket in the kernel for a few milliseconds; a reply caught
// there is returned without an event loop, and the window system's input is
// then let through at most every few milliseconds. Otherwise it sleeps in a nested
// event loop that wakes on the socket, on the time-out (a precise timer), on
// a posted message or on NET_CancelBlockingCall. A name lookup runs on a helper
// thread; a cancelled lookup returns at once and its late result is dropped.
#pragma once

#include "netlib.h"

class DlgBlockingHook final : public NetBlockingHook {
public:
    int32_t Wait(SOCKET s, uint32_t timeoutMs) override;
    bool Lookup(const char* name, in_addr* addr) override;
    void Cancel() override;
};

// The program's one instance of the hook.
DlgBlockingHook& DlgGetBlockingHook();
// Installs it with NET_SetBlockingHook (DlgRunApplication does this).
void DlgInstallBlockingHook();
