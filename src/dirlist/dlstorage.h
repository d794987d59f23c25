// Block storage behind the directory lists: one contiguous, zero-filled block
// per list that can grow and shrink (and may move when it does). Stands in for the old
// platform's moveable global heap.
#pragma once

#include <cstddef>

namespace dlstorage {

// A new zero-filled block of the given size; nullptr when none can be had.
void* Alloc(std::size_t nBytes);

// Grows a block to nNewBytes, contents kept and the new room zero-filled.
// Returns the block's new address, which may differ from the old one (the old
// address is then released); nullptr on failure, the old block unchanged.
void* Grow(void* lpBlock, std::size_t nOldBytes, std::size_t nNewBytes);

// Shrinks a block to its first nNewBytes, which are kept. Returns the block's
// new address, which may differ from the old one (the old address is then
// released); nullptr on failure, the old block unchanged.
void* Shrink(void* lpBlock, std::size_t nOldBytes, std::size_t nNewBytes);

void Free(void* lpBlock);

// Number of blocks allocated and not yet freed.
std::size_t LiveBlocks();

// Test seams. While force-move is on, every resize moves the block to a new
// address; while fail is on, every allocation, growth and shrinking fails.
void SetForceMove(bool bOn);
void SetFail(bool bOn);

}  // namespace dlstorage
