// The registry of live lists: their start addresses in order, which is how a
// pointer is told to lie inside a live list without reading it. Kept in
// sorted chunks of bounded size, so that adding or removing one of many
// thousands of lists shifts one chunk rather than the whole registry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dlregistry {

// Makes sure that the next AddPrepared needs no memory. False if none can be had.
bool Prepare();
// Adds an address after a successful Prepare; cannot fail.
void AddPrepared(std::uintptr_t qwAddr);
// Prepare and AddPrepared together; false, nothing added, if no memory.
bool Add(std::uintptr_t qwAddr);
// Removes an address if it is there. Needs no memory.
void Remove(std::uintptr_t qwAddr);
// The greatest address registered that is not above qwAddr, or 0 if there is none.
std::uintptr_t Floor(std::uintptr_t qwAddr);
// Addresses registered.
std::size_t Size();

}  // namespace dlregistry
