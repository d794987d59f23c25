#include "dlstorage.h"

#include <cstdlib>
#include <cstring>

namespace dlstorage {
namespace {
std::size_t nLive = 0;
bool bForceMove = false;
bool bFail = false;
}  // namespace

void* Alloc(std::size_t nBytes) {
    if (bFail) return nullptr;
    void* p = std::calloc(1, nBytes);
    if (p != nullptr) ++nLive;
    return p;
}

void* Grow(void* lpBlock, std::size_t nOldBytes, std::size_t nNewBytes) {
    if (bFail || lpBlock == nullptr || nNewBytes < nOldBytes) return nullptr;
    void* lpNew;
    if (bForceMove) {
        // The old block is still held while the new one is taken, so the
        // address is bound to differ.
        lpNew = std::malloc(nNewBytes);
        if (lpNew == nullptr) return nullptr;
        std::memcpy(lpNew, lpBlock, nOldBytes);
        std::free(lpBlock);
    } else {
        lpNew = std::realloc(lpBlock, nNewBytes);
        if (lpNew == nullptr) return nullptr;
    }
    std::memset(static_cast<char*>(lpNew) + nOldBytes, 0, nNewBytes - nOldBytes);
    return lpNew;
}

// Small blocks lie among others in the heap, where shrinking in place would
// leave the cut-off room as a gap too small for the next list's first block:
// they are copied into a fresh block of their size instead, so that the old
// one is reused whole. Large blocks have pages of their own, and shrinking
// them in place just gives pages back.
constexpr std::size_t kShrinkInPlaceBytes = 128 * 1024;

void* Shrink(void* lpBlock, std::size_t nOldBytes, std::size_t nNewBytes) {
    if (bFail || lpBlock == nullptr || nNewBytes > nOldBytes || nNewBytes == 0) return nullptr;
    if (nNewBytes == nOldBytes) return lpBlock;
    if (nOldBytes >= kShrinkInPlaceBytes && !bForceMove) return std::realloc(lpBlock, nNewBytes);
    void* lpNew = std::malloc(nNewBytes);
    if (lpNew == nullptr) return nullptr;
    std::memcpy(lpNew, lpBlock, nNewBytes);
    std::free(lpBlock);
    return lpNew;
}

void Free(void* lpBlock) {
    if (lpBlock == nullptr) return;
    std::free(lpBlock);
    --nLive;
}

std::size_t LiveBlocks() { return nLive; }
void SetForceMove(bool bOn) { bForceMove = bOn; }
void SetFail(bool bOn) { bFail = bOn; }

}  // namespace dlstorage
