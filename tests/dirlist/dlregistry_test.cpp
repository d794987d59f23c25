// The registry of live lists against a plain ordered set: adding and
// removing addresses in orders that split chunks and empty them, and the
// floor of addresses between, below and above them.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "dlregistry.h"

namespace {

// The floor the registry must give, from the reference set.
std::uintptr_t FloorOf(const std::set<std::uintptr_t>& ref, std::uintptr_t a) {
    auto it = ref.upper_bound(a);
    return it == ref.begin() ? 0 : *std::prev(it);
}

void ExpectSame(const std::set<std::uintptr_t>& ref, std::mt19937& rng) {
    ASSERT_EQ(dlregistry::Size(), ref.size());
    for (std::uintptr_t a : ref) {
        ASSERT_EQ(dlregistry::Floor(a), a);
        ASSERT_EQ(dlregistry::Floor(a + 1), FloorOf(ref, a + 1));
        ASSERT_EQ(dlregistry::Floor(a - 1), FloorOf(ref, a - 1));
    }
    for (int i = 0; i < 200; ++i) {
        const std::uintptr_t a = rng() % 1000000;
        ASSERT_EQ(dlregistry::Floor(a), FloorOf(ref, a)) << a;
    }
}

TEST(DlRegistry, AgreesWithAnOrderedSetThroughSplitsAndEmptiedChunks) {
    std::mt19937 rng(7);
    std::set<std::uintptr_t> ref;
    const auto add = [&](std::uintptr_t a) {
        ASSERT_TRUE(dlregistry::Add(a));
        ref.insert(a);
    };
    const auto remove = [&](std::uintptr_t a) {
        dlregistry::Remove(a);
        ref.erase(a);
    };
    ExpectSame(ref, rng);
    EXPECT_EQ(dlregistry::Floor(12345), 0u);

    // Rising addresses, as fresh blocks come; falling ones; then random ones:
    // thousands, so that chunks split again and again.
    for (std::uintptr_t a = 10000; a < 10000 + 3000 * 16; a += 16) add(a);
    ExpectSame(ref, rng);
    for (std::uintptr_t a = 9000; a > 1000; a -= 8) add(a);
    ExpectSame(ref, rng);
    for (int i = 0; i < 3000; ++i) {
        const std::uintptr_t a = 1 + rng() % 999999;
        if (!ref.count(a)) add(a);
    }
    ExpectSame(ref, rng);

    // One list made and moved at a time, as a listing is filled and compacted.
    for (int i = 0; i < 2000; ++i) {
        const std::uintptr_t from = 1000001 + i * 2, to = 2000001 + i * 2;
        add(from);
        ASSERT_TRUE(dlregistry::Prepare());
        dlregistry::Remove(from);
        dlregistry::AddPrepared(to);
        ref.erase(from);
        ref.insert(to);
    }
    ExpectSame(ref, rng);

    // Removing what is not there changes nothing.
    remove(3);
    remove(999999999);
    ExpectSame(ref, rng);

    // Every other one, then the rest from the front, emptying every chunk.
    std::vector<std::uintptr_t> all(ref.begin(), ref.end());
    for (std::size_t i = 0; i < all.size(); i += 2) remove(all[i]);
    ExpectSame(ref, rng);
    for (std::size_t i = 1; i < all.size(); i += 2) remove(all[i]);
    ExpectSame(ref, rng);
    EXPECT_EQ(dlregistry::Floor(2000001), 0u);

    // Usable again once empty.
    add(500);
    add(100);
    ExpectSame(ref, rng);
    remove(500);
    remove(100);
    EXPECT_EQ(dlregistry::Size(), 0u);
}

}  // namespace
