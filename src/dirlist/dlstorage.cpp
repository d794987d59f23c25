#include "dlstorage.h"

#include <cstdlib>
#include <cstring>

namespace dlstorage {
namespace {
std::size_t g_live = 0;
bool g_forceMove = false;
bool g_fail = false;
}  // namespace

void* Alloc(std::size_t bytes) {
    if (g_fail) return nullptr;
    void* p = std::calloc(1, bytes);
    if (p != nullptr) ++g_live;
    return p;
}

void* Grow(void* block, std::size_t oldBytes, std::size_t newBytes) {
    if (g_fail || block == nullptr || newBytes < oldBytes) return nullptr;
    void* p;
    if (g_forceMove) {
        // The old block is still held while the new one is taken, so the
        // address is bound to differ.
        p = std::malloc(newBytes);
        if (p == nullptr) return nullptr;
        std::memcpy(p, block, oldBytes);
        std::free(block);
    } else {
        p = std::realloc(block, newBytes);
        if (p == nullptr) return nullptr;
    }
    std::memset(static_cast<char*>(p) + oldBytes, 0, newBytes - oldBytes);
    return p;
}

// Small blocks lie among others in the heap, where shrinking in place would
// leave the cut-off room as a gap too small for the next list's first block:
// they are copied into a fresh block of their size instead, so that the old
// one is reused whole. Large blocks have pages of their own, and shrinking
// them in place just gives pages back.
constexpr std::size_t kShrinkInPlaceBytes = 128 * 1024;

void* Shrink(void* block, std::size_t oldBytes, std::size_t newBytes) {
    if (g_fail || block == nullptr || newBytes > oldBytes || newBytes == 0) return nullptr;
    if (newBytes == oldBytes) return block;
    if (oldBytes >= kShrinkInPlaceBytes && !g_forceMove) return std::realloc(block, newBytes);
    void* p = std::malloc(newBytes);
    if (p == nullptr) return nullptr;
    std::memcpy(p, block, newBytes);
    std::free(block);
    return p;
}

void Free(void* block) {
    if (block == nullptr) return;
    std::free(block);
    --g_live;
}

std::size_t LiveBlocks() { return g_live; }
void SetForceMove(bool on) { g_forceMove = on; }
void SetFail(bool on) { g_fail = on; }

}  // namespace dlstorage
