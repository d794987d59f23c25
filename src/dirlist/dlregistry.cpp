#include "dlregistry.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

namespace dlregistry {
namespace {

// Addresses a chunk holds at most; each chunk has room for this many from
// its creation, so adding to one never allocates.
constexpr std::size_t kChunk = 512;

using Chunk = std::vector<std::uintptr_t>;

struct State {
    // Non-empty chunks in order, each sorted, so that every address of one
    // is below every address of the next.
    std::vector<Chunk> chunks;
    // Room for the chunk that the next split or the first address needs.
    Chunk spare;
    std::size_t nSize = 0;
};

// Made on first use, so that lists can be made from any static constructor.
State& S() {
    static State state;
    return state;
}

// The chunk where qwAddr belongs: the last one whose first address is not
// above qwAddr, or the first chunk. There must be a chunk.
std::vector<Chunk>::iterator ChunkFor(std::uintptr_t qwAddr) {
    auto& chunks = S().chunks;
    auto it = std::upper_bound(chunks.begin(), chunks.end(), qwAddr,
                               [](std::uintptr_t x, const Chunk& c) { return x < c.front(); });
    return it == chunks.begin() ? it : it - 1;
}

}  // namespace

bool Prepare() {
    State& state = S();
    try {
        if (state.spare.capacity() < kChunk) state.spare.reserve(kChunk);
        if (state.chunks.size() == state.chunks.capacity()) state.chunks.reserve(state.chunks.size() * 2 + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void AddPrepared(std::uintptr_t qwAddr) {
    State& state = S();
    ++state.nSize;
    if (state.chunks.empty()) {
        state.chunks.push_back(std::exchange(state.spare, Chunk{}));
        state.chunks.back().push_back(qwAddr);
        return;
    }
    auto it = ChunkFor(qwAddr);
    if (it->size() == kChunk) {
        // A full chunk gives its upper half to the spare one, which becomes
        // the next chunk; both have their room already.
        Chunk upper = std::exchange(state.spare, Chunk{});
        upper.assign(it->begin() + kChunk / 2, it->end());
        it->resize(kChunk / 2);
        it = state.chunks.insert(it + 1, std::move(upper));
        if (qwAddr < it->front()) --it;
    }
    it->insert(std::lower_bound(it->begin(), it->end(), qwAddr), qwAddr);
}

bool Add(std::uintptr_t qwAddr) {
    if (!Prepare()) return false;
    AddPrepared(qwAddr);
    return true;
}

void Remove(std::uintptr_t qwAddr) {
    State& state = S();
    if (state.chunks.empty()) return;
    auto it = ChunkFor(qwAddr);
    auto at = std::lower_bound(it->begin(), it->end(), qwAddr);
    if (at == it->end() || *at != qwAddr) return;
    it->erase(at);
    --state.nSize;
    if (!it->empty()) return;
    // An empty chunk goes; its room is kept as the spare when that has none.
    if (state.spare.capacity() < kChunk) state.spare = std::move(*it);
    state.chunks.erase(it);
}

std::uintptr_t Floor(std::uintptr_t qwAddr) {
    if (S().chunks.empty()) return 0;
    auto it = ChunkFor(qwAddr);
    auto at = std::upper_bound(it->begin(), it->end(), qwAddr);
    return at == it->begin() ? 0 : *(at - 1);
}

std::size_t Size() { return S().nSize; }

}  // namespace dlregistry
