// Lists and entries: creation, appending and growth, look-up, linking,
// destruction, and the refusal of invalid and stale pointers.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dirlist_fixture.h"

namespace {

const char* const kResizeLine = "DL_AddEntry: Unable to re-size array, bailing out!\n";

std::string NameOf(int i) { return "entry" + std::to_string(i); }

// A list's block: header, entry slots, name room.
std::size_t BlockBytes(const DIR_LIST* l) {
    return offsetof(DIR_LIST, deEntry) + l->wNumAlloc * sizeof(DIR_ENTRY) + l->dwNameAlloc;
}

// A name of len bytes that differs from the other names of its list (for
// len >= 6) and runs through many letters.
std::string NameOfLength(int i, std::size_t len) {
    std::string s = std::to_string(i) + "-";
    for (std::size_t k = 0; s.size() < len; ++k) s += static_cast<char>('a' + (i + k) % 26);
    s.resize(len);
    return s;
}

// Checks that the list holds exactly names in order, each at its own length
// one after the other in the list's own name room, and that every byte of
// room not in use, slots and names, is zero.
void ExpectNamesPacked(DIR_LIST_PTR dlp, const std::vector<std::string>& names) {
    ASSERT_EQ(DL_GetNumEntries(dlp), names.size());
    const char* room = reinterpret_cast<const char*>(&dlp->deEntry[dlp->wNumAlloc]);
    std::size_t at = 0;
    for (uint16_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(i);
        const DIR_ENTRY& de = dlp->deEntry[i];
        ASSERT_EQ(de.szName, room + at);
        ASSERT_EQ(std::string(de.szName), names[i]);
        ASSERT_EQ(de.dlpOwner, dlp);
        at += names[i].size() + 1;
    }
    EXPECT_EQ(dlp->dwNameUsed, at);
    EXPECT_LE(dlp->dwNameUsed, dlp->dwNameAlloc);
    const auto zero = [](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
    };
    EXPECT_TRUE(zero(&dlp->deEntry[names.size()], (dlp->wNumAlloc - names.size()) * sizeof(DIR_ENTRY)));
    EXPECT_TRUE(zero(room + at, dlp->dwNameAlloc - at));
}

TEST_F(DirListTest, NewListIsEmptyWithRoomFor16) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    ASSERT_NE(dlp, nullptr);
    EXPECT_EQ(dlp->wSig, DIR_LIST_SIG);
    EXPECT_EQ(dlp->wNumItems, 0);
    EXPECT_EQ(dlp->wNumAlloc, 16);
    EXPECT_EQ(dlp->depParent, nullptr);
    // The signature reads "DL" in memory.
    EXPECT_EQ(std::memcmp(dlp, "DL", 2), 0);
    EXPECT_EQ(DL_GetNumEntries(dlp), 0);
    EXPECT_TRUE(Take().empty());

    EXPECT_EQ(DL_GetEntry(dlp, 0), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_GetEntry: Entry index is too large!\n"});

    // The parent entry is stored as given, untested.
    auto* fake = reinterpret_cast<DIR_ENTRY*>(0x1234);
    DIR_LIST_PTR child = DL_Create(fake);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->depParent, fake);
    EXPECT_TRUE(Take().empty());
    DL_Done(child);
    EXPECT_EQ(DL_Done(dlp), nullptr);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DirListTest, CreateWithoutStorageFails) {
    dlstorage::SetFail(true);
    EXPECT_EQ(DL_Create(nullptr), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_Create: Uanble to allocate memory!\n"});
}

TEST_F(DirListTest, AppendStoresFieldsInOrder) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    dlp = DL_AddEntry(dlp, "pub", 512, 700000000u, DE_DIRECTORY);
    dlp = DL_AddEntry(dlp, "README", 0xFFFFFFFFu, 0, 0);
    ASSERT_NE(dlp, nullptr);
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(DL_GetNumEntries(dlp), 2);

    DIR_ENTRY* dir = DL_GetEntry(dlp, 0);
    DIR_ENTRY* file = DL_GetEntry(dlp, 1);
    ASSERT_EQ(dir, &dlp->deEntry[0]);
    ASSERT_EQ(file, &dlp->deEntry[1]);
    EXPECT_EQ(dir->wSig, DIR_ENTRY_SIG);
    EXPECT_EQ(std::memcmp(dir, "DE", 2), 0);
    EXPECT_STREQ(dir->szName, "pub");
    EXPECT_EQ(dir->wFlags, DE_DIRECTORY);
    EXPECT_EQ(dir->dwSize, 512u);
    EXPECT_EQ(dir->dwTime, 700000000u);
    EXPECT_EQ(dir->dlpContents, nullptr);
    EXPECT_EQ(dir->dlpOwner, dlp);
    EXPECT_STREQ(file->szName, "README");
    EXPECT_EQ(file->wFlags, 0);
    EXPECT_EQ(file->dwSize, 0xFFFFFFFFu);
    EXPECT_EQ(file->dlpOwner, dlp);

    EXPECT_EQ(DL_IsDir(dir), 1);
    EXPECT_EQ(DL_IsDir(file), 0);
    EXPECT_EQ(DL_GetEntry(dlp, 2), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_GetEntry: Entry index is too large!\n"});
    DL_Done(dlp);
}

// The 17th append needs a 32-slot block; with the seam the block must move,
// without it realloc decides. Either way the owners follow the list.
class GrowthTest : public DirListTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GrowthTest, SeventeenthEntryGrowsTo32SlotsWithOwnersRewritten) {
    dlstorage::SetForceMove(GetParam());
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    for (int i = 0; i < 16; ++i) dlp = Add(dlp, NameOf(i).c_str(), i % 2, 1000 + i, 2000 + i);
    ASSERT_EQ(dlp->wNumAlloc, 16);
    DIR_LIST_PTR before = dlp;

    dlp = Add(dlp, NameOf(16).c_str(), 0, 1016, 2016);
    ASSERT_NE(dlp, nullptr);
    EXPECT_TRUE(Take().empty());
    if (GetParam()) {
        EXPECT_NE(dlp, before);
    }
    EXPECT_EQ(dlp->wSig, DIR_LIST_SIG);
    EXPECT_EQ(dlp->wNumAlloc, 32);
    ASSERT_EQ(DL_GetNumEntries(dlp), 17);
    for (uint16_t i = 0; i < 17; ++i) {
        const DIR_ENTRY& de = dlp->deEntry[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(de.dlpOwner, dlp);
        EXPECT_EQ(de.wSig, DIR_ENTRY_SIG);
        EXPECT_EQ(de.szName, NameOf(i));
        EXPECT_EQ(de.wFlags, i < 16 ? i % 2 : 0);
        EXPECT_EQ(de.dwSize, 1000u + i);
        EXPECT_EQ(de.dwTime, 2000u + i);
        EXPECT_EQ(DL_GetEntry(dlp, i), &de);
        EXPECT_EQ(DL_GetEntryParent(DL_GetEntry(dlp, i)), nullptr);
    }
    // The new room is zero, so no unused slot passes as an entry.
    const auto* room = reinterpret_cast<const unsigned char*>(&dlp->deEntry[17]);
    const std::size_t roomBytes = 15 * sizeof(DIR_ENTRY);
    EXPECT_EQ(std::vector<unsigned char>(room, room + roomBytes), std::vector<unsigned char>(roomBytes, 0));
    EXPECT_EQ(DL_IsValidPtr(&dlp->deEntry[17], DIR_ENTRY_SIG, sizeof(DIR_ENTRY)), 0);

    if (GetParam()) {
        // The old address is released: refused without being read.
        EXPECT_EQ(DL_GetNumEntries(before), 0);
        EXPECT_EQ(Take(), Lines{"DL_GetNumEntries: Invalid pointer to a DIR_LIST!\n"});
    }
    DL_Done(dlp);
    EXPECT_TRUE(Take().empty());
}

INSTANTIATE_TEST_SUITE_P(Move, GrowthTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Forced" : "AsItHappens"; });

// Names are kept at their own length in the list's block, whose name room
// grows on its own when long names fill it and moves behind the slots when
// they grow; neither must leave a name behind, moved block or not.
TEST_P(GrowthTest, NamesStayPackedInTheListsOwnRoomThroughEveryGrowth) {
    dlstorage::SetForceMove(GetParam());
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    ASSERT_EQ(dlp->dwNameAlloc, DL_NAME_STEP);
    std::vector<std::string> names;
    std::vector<uint32_t> nameRooms{dlp->dwNameAlloc};
    std::vector<uint16_t> slotRooms{dlp->wNumAlloc};
    // Long names first (the name room fills while the slots do not), then
    // short ones (the slots fill first), then empty names.
    for (int i = 0; i < 300; ++i) {
        const std::size_t len = i < 12 ? 250 + i : i < 290 ? 6 + i % 40 : 0;
        const std::string name = NameOfLength(i, len);
        dlp = Add(dlp, name.c_str(), 0, static_cast<uint32_t>(i));
        names.push_back(name.substr(0, DL_NAME_MAX - 1));
        if (dlp->dwNameAlloc != nameRooms.back()) nameRooms.push_back(dlp->dwNameAlloc);
        if (dlp->wNumAlloc != slotRooms.back()) slotRooms.push_back(dlp->wNumAlloc);
    }
    EXPECT_TRUE(Take().empty());
    EXPECT_GT(nameRooms.size(), 3u);
    EXPECT_EQ(slotRooms, (std::vector<uint16_t>{16, 32, 64, 128, 256, 512}));
    ExpectNamesPacked(dlp, names);
    for (uint16_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(DL_IndexFromString(dlp, names[i].c_str()), names[i].empty() ? 290 : i) << i;
        ASSERT_EQ(dlp->deEntry[i].dwSize, i);
    }
    DL_Done(dlp);
}

// A finished listing gives back the room it grew into and keeps every entry
// where the browser finds it; a later append grows it again. Small blocks
// are copied to a fresh one, large ones shrink in place: both are covered.
TEST_P(GrowthTest, CompactLeavesNoUnusedRoomAndKeepsEveryEntry) {
    for (int n : {0, 1, 2, 16, 17, 1000, 5000}) {
        SCOPED_TRACE(n);
        dlstorage::SetForceMove(GetParam());
        DIR_LIST_PTR dlp = DL_Create(nullptr);
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) {
            names.push_back(NameOfLength(i, i % 7 == 0 ? 255 : 44));
            dlp = Add(dlp, names.back().c_str(), i % 2, static_cast<uint32_t>(i));
        }
        const uint32_t tree = DL_GetTreeEntries();
        DIR_LIST_PTR before = dlp;
        dlp = DL_Compact(dlp);
        ASSERT_NE(dlp, nullptr);
        EXPECT_TRUE(Take().empty());
        if (GetParam()) {
            EXPECT_NE(dlp, before);
            EXPECT_EQ(DL_GetNumEntries(before), 0);
            EXPECT_EQ(Take(), Lines{"DL_GetNumEntries: Invalid pointer to a DIR_LIST!\n"});
        }
        EXPECT_EQ(dlp->wNumAlloc, n);
        EXPECT_EQ(dlp->dwNameAlloc, dlp->dwNameUsed);
        ExpectNamesPacked(dlp, names);
        EXPECT_EQ(DL_GetTreeEntries(), tree);
        EXPECT_EQ(DL_IsValidPtr(dlp, DIR_LIST_SIG, static_cast<uint32_t>(BlockBytes(dlp))), 1);
        EXPECT_EQ(DL_IsValidPtr(dlp, DIR_LIST_SIG, static_cast<uint32_t>(BlockBytes(dlp) + 1)), 0);
        if (n > 0) {
            DIR_ENTRY* last = DL_GetEntry(dlp, static_cast<uint16_t>(n - 1));
            EXPECT_EQ(DL_IsValidPtr(last, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)), 1);
            EXPECT_EQ(DL_GetEntryPtr(dlp, names.back().c_str()), last);
            EXPECT_EQ(last->dwSize, static_cast<uint32_t>(n - 1));
        }
        EXPECT_EQ(DL_GetEntry(dlp, static_cast<uint16_t>(n)), nullptr);
        Take();

        // Compacting again changes nothing; appending grows from the exact fit.
        EXPECT_EQ(DL_Compact(dlp), dlp);
        for (const char* more : {"more", "and more"}) {
            dlp = Add(dlp, more);
            names.push_back(more);
        }
        EXPECT_TRUE(Take().empty());
        EXPECT_GE(dlp->wNumAlloc, n + 2);
        ExpectNamesPacked(dlp, names);
        DL_Done(dlp);
    }
}

TEST_F(DirListTest, CompactThatCannotShrinkKeepsTheListUsable) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
        names.push_back(NameOf(i));
        dlp = Add(dlp, names.back().c_str());
    }
    dlstorage::SetFail(true);
    EXPECT_EQ(DL_Compact(dlp), dlp);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(dlp->wNumAlloc, 32);
    ExpectNamesPacked(dlp, names);
    dlstorage::SetFail(false);
    dlp = Add(dlp, "after");
    names.push_back("after");
    ExpectNamesPacked(dlp, names);
    DL_Done(dlp);
}

TEST_F(DirListTest, ListGrowsByDoublingToTheFullCountThenRefusesAndStaysUsable) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    const uint32_t treeAtStart = DL_GetTreeEntries();
    // Room doubles from 16 and ends at the most a 16-bit count holds; every
    // growth keeps the entries and their owner.
    std::vector<uint16_t> rooms{dlp->wNumAlloc};
    for (uint32_t i = 0; i < DL_MAX_ENTRIES; ++i) {
        dlp = Add(dlp, NameOf(i).c_str(), 0, i);
        ASSERT_EQ(dlp->wNumItems, i + 1);
        if (dlp->wNumAlloc != rooms.back()) rooms.push_back(dlp->wNumAlloc);
    }
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(rooms, (std::vector<uint16_t>{16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65535}));
    EXPECT_EQ(DL_GetTreeEntries(), treeAtStart + DL_MAX_ENTRIES);

    DIR_LIST_PTR full = dlp;
    dlp = Add(dlp, "one too many");
    EXPECT_EQ(dlp, full);
    EXPECT_EQ(Take(), Lines{kResizeLine});
    EXPECT_EQ(dlp->wNumItems, DL_MAX_ENTRIES);
    EXPECT_EQ(dlp->wNumAlloc, DL_MAX_ENTRIES);
    EXPECT_EQ(DL_IndexFromString(dlp, "one too many"), DL_NO_INDEX);
    EXPECT_EQ(DL_GetTreeEntries(), treeAtStart + DL_MAX_ENTRIES);

    // Still a working list: every entry in place and owned, the last one found.
    for (uint32_t i = 0; i < DL_MAX_ENTRIES; ++i) ASSERT_EQ(dlp->deEntry[i].dlpOwner, dlp) << i;
    EXPECT_EQ(DL_IndexFromString(dlp, NameOf(65534).c_str()), 65534);
    DIR_ENTRY* last = DL_GetEntry(dlp, 65534);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->dwSize, 65534u);
    EXPECT_EQ(DL_IsValidPtr(last, DIR_ENTRY_SIG, sizeof(DIR_ENTRY)), 1);
    EXPECT_EQ(DL_GetEntry(dlp, 65535), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_GetEntry: Entry index is too large!\n"});
    // A second refusal behaves the same.
    EXPECT_EQ(Add(dlp, "again"), full);
    EXPECT_EQ(Take(), Lines{kResizeLine});
    EXPECT_EQ(DL_Done(dlp), nullptr);
    EXPECT_EQ(DL_GetTreeEntries(), treeAtStart);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DirListTest, GrowthThatMovesTheListKeepsEveryEntryAtEachGrowth) {
    dlstorage::SetForceMove(true);
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    for (int i = 0; i < 1000; ++i) {
        DIR_LIST_PTR before = dlp;
        const bool full = dlp->wNumAlloc == i || dlp->dwNameAlloc - dlp->dwNameUsed < NameOf(i).size() + 1;
        dlp = Add(dlp, NameOf(i).c_str(), 0, i);
        ASSERT_EQ(dlp != before, full) << i;  // it moved exactly when it grew, for slots or for names
        ASSERT_EQ(DL_GetNumEntries(before), dlp == before ? i + 1 : 0);
    }
    Take();
    for (uint16_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(dlp->deEntry[i].dlpOwner, dlp) << i;
        ASSERT_EQ(dlp->deEntry[i].szName, NameOf(i)) << i;
    }
    EXPECT_EQ(dlp->wNumAlloc, 1024);
    DL_Done(dlp);
}

TEST_F(DirListTest, TreeEntriesCountEveryLiveListLinkedOrNot) {
    const uint32_t atStart = DL_GetTreeEntries();
    DIR_LIST_PTR root = DL_Create(nullptr);
    root = Add(root, "dir", DE_DIRECTORY);
    root = Add(root, "file");
    DIR_LIST_PTR sub = DL_Create(nullptr);
    for (int i = 0; i < 40; ++i) sub = Add(sub, NameOf(i).c_str());
    DIR_LIST_PTR loose = DL_Create(nullptr);
    loose = Add(loose, "x");
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 43);
    ASSERT_EQ(DL_SetSubDirList(DL_GetEntry(root, 0), sub), 1);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 43);
    EXPECT_EQ(DL_DestroySubDirList(DL_GetEntry(root, 0)), 1);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 3);
    // A refused append counts nothing.
    dlstorage::SetFail(true);
    for (int i = 0; i < 20; ++i) loose = Add(loose, NameOf(i).c_str());
    dlstorage::SetFail(false);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 3 + 15);
    DL_Done(loose);
    DL_Done(root);
    EXPECT_EQ(DL_GetTreeEntries(), atStart);
    Take();
}

// A subtree waiting to be replaced by a refresh leaves the count, sub-lists
// included, until the replacement ends; then it counts again until destroyed.
TEST_F(DirListTest, SubtreeBeingReplacedLeavesTheCountUntilTheReplacementEnds) {
    const uint32_t atStart = DL_GetTreeEntries();
    DIR_LIST_PTR root = DL_Create(nullptr);
    root = Add(root, "dir", DE_DIRECTORY);
    DIR_LIST_PTR old = DL_Create(DL_GetEntry(root, 0));
    old = Add(old, "inner", DE_DIRECTORY);
    old = Add(old, "file");
    DIR_LIST_PTR inner = DL_Create(DL_GetEntry(old, 0));
    for (int i = 0; i < 5; ++i) inner = Add(inner, NameOf(i).c_str());
    ASSERT_EQ(DL_SetSubDirList(DL_GetEntry(old, 0), inner), 1);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 8);
    DL_SetReplacing(old);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 1);
    DIR_LIST_PTR fresh = DL_Create(DL_GetEntry(root, 0));
    fresh = Add(fresh, "new");
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 2);
    DL_SetReplacing(nullptr);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 9);
    DL_Done(old);
    EXPECT_EQ(DL_GetTreeEntries(), atStart + 2);
    DL_Done(fresh);
    DL_Done(root);
    EXPECT_EQ(DL_GetTreeEntries(), atStart);
    Take();
}

TEST_F(DirListTest, FailedGrowthKeepsTheListAndLaterGrowthWorks) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    for (int i = 0; i < 16; ++i) dlp = Add(dlp, NameOf(i).c_str());
    dlstorage::SetFail(true);
    DIR_LIST_PTR same = Add(dlp, "lost");
    EXPECT_EQ(same, dlp);
    EXPECT_EQ(Take(), Lines{kResizeLine});
    EXPECT_EQ(dlp->wNumItems, 16);
    EXPECT_EQ(dlp->wNumAlloc, 16);
    EXPECT_EQ(DL_IndexFromString(dlp, "lost"), DL_NO_INDEX);

    dlstorage::SetFail(false);
    dlp = Add(dlp, "kept");
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(dlp->wNumAlloc, 32);
    EXPECT_EQ(DL_IndexFromString(dlp, "kept"), 16);
    DL_Done(dlp);
}

TEST_F(DirListTest, LookUpTakesTheExactNameFirstThenTheFirstIgnoringAsciiCase) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    for (const char* name : {"README", "readme", "Pub", "caf\xC3\x89", "[x]", "", "pub"}) dlp = Add(dlp, name);
    Take();

    struct Case {
        const char* query;
        uint16_t index;
    };
    const Case cases[] = {
        {"README", 0},                 // exact
        {"readme", 1},                 // the later twin is found by its own spelling
        {"ReAdMe", 0},                 // neither spelling: the first equal ignoring case
        {"Readme", 0},                 //
        {"Pub", 2},                    //
        {"pub", 6},                    // a twin added last still finds itself
        {"PUB", 2},                    //
        {"caf\xC3\x89", 3},            // bytes beyond ASCII compared as they are
        {"CAF\xC3\x89", 3},            // ASCII letters folded around them
        {"caf\xC3\xA9", DL_NO_INDEX},  // no folding outside ASCII
        {"[X]", 4},                    //
        {"{x}", DL_NO_INDEX},          // '[' and '{' differ by the case bit but are not letters
        {"", 5},                       //
        {"READ", DL_NO_INDEX},         // a prefix is not a match
        {"README ", DL_NO_INDEX},      // nor a longer name
        {"missing", DL_NO_INDEX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(DL_IndexFromString(dlp, c.query), c.index);
        EXPECT_TRUE(Take().empty());
        DIR_ENTRY* dep = DL_GetEntryPtr(dlp, c.query);
        if (c.index == DL_NO_INDEX) {
            EXPECT_EQ(dep, nullptr);
            EXPECT_EQ(Take(), Lines{"DL_GetEntryPtr: Entry not found in index!\n"});
        } else {
            EXPECT_EQ(dep, &dlp->deEntry[c.index]);
            EXPECT_TRUE(Take().empty());
        }
    }
    DL_Done(dlp);
}

TEST_F(DirListTest, NamesOfUpTo255BytesStayWholeLongerOnesAreCut) {
    struct Case {
        std::size_t length;
        std::size_t stored;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {107, 107}, {200, 200}, {254, 254}, {255, 255}, {256, 255}, {2000, 255}};
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    std::vector<std::string> names;
    for (const Case& c : cases) {
        std::string name;
        for (std::size_t i = 0; i < c.length; ++i) name += static_cast<char>('a' + (i + c.length) % 26);
        names.push_back(name);
        dlp = DL_AddEntry(dlp, name.c_str(), static_cast<uint32_t>(c.length), 77, 0);
    }
    EXPECT_TRUE(Take().empty());
    ASSERT_EQ(DL_GetNumEntries(dlp), std::size(cases));
    for (uint16_t i = 0; i < std::size(cases); ++i) {
        const DIR_ENTRY& de = dlp->deEntry[i];
        SCOPED_TRACE(cases[i].length);
        EXPECT_EQ(std::string(de.szName), names[i].substr(0, cases[i].stored));
        // The fields behind the name are intact.
        EXPECT_EQ(de.dwSize, cases[i].length);
        EXPECT_EQ(de.dlpContents, nullptr);
        EXPECT_EQ(de.dlpOwner, dlp);
    }
    // The entry stays and is found by the name it now has, not by the full one.
    const std::string& longest = names.back();
    EXPECT_EQ(DL_IndexFromString(dlp, longest.substr(0, 255).c_str()), 7);
    // Long names that differ only in their last byte stay apart.
    const std::string a = std::string(254, 'q') + "1", b = std::string(254, 'q') + "2";
    dlp = DL_AddEntry(dlp, a.c_str(), 1, 0, 0);
    dlp = DL_AddEntry(dlp, b.c_str(), 2, 0, 0);
    EXPECT_EQ(DL_IndexFromString(dlp, a.c_str()), std::size(cases));
    EXPECT_EQ(DL_IndexFromString(dlp, b.c_str()), std::size(cases) + 1);
    EXPECT_EQ(DL_IndexFromString(dlp, longest.c_str()), DL_NO_INDEX);
    DL_Done(dlp);
}

TEST_F(DirListTest, LinkingAndDestroyingSubLists) {
    DIR_LIST_PTR root = DL_Create(nullptr);
    root = Add(root, "dir", DE_DIRECTORY);
    root = Add(root, "file");
    DIR_ENTRY* dir = DL_GetEntry(root, 0);
    DIR_ENTRY* file = DL_GetEntry(root, 1);

    // Nothing fetched yet, or a file: NULL without a line.
    EXPECT_EQ(DL_GetSubDirList(dir), nullptr);
    EXPECT_EQ(DL_GetSubDirList(file), nullptr);
    EXPECT_TRUE(Take().empty());

    // A NULL list or a record of the other kind links nothing but still gives 1.
    EXPECT_EQ(DL_SetSubDirList(dir, nullptr), 1);
    EXPECT_EQ(DL_SetSubDirList(dir, reinterpret_cast<DIR_LIST_PTR>(file)), 1);
    EXPECT_EQ(dir->dlpContents, nullptr);
    EXPECT_TRUE(Take().empty());

    DIR_LIST_PTR sub = DL_Create(nullptr);
    sub = Add(sub, "inner");
    EXPECT_EQ(DL_SetSubDirList(dir, sub), 1);
    EXPECT_EQ(sub->depParent, dir);
    EXPECT_EQ(dir->dlpContents, sub);
    EXPECT_EQ(DL_GetSubDirList(dir), sub);
    EXPECT_EQ(DL_GetParentList(sub), root);
    EXPECT_EQ(DL_GetParentEntryFromList(sub), dir);
    EXPECT_TRUE(Take().empty());

    // Linking another list does not destroy the first; the caller must.
    DIR_LIST_PTR other = DL_Create(nullptr);
    EXPECT_EQ(DL_SetSubDirList(dir, other), 1);
    EXPECT_EQ(dir->dlpContents, other);
    EXPECT_EQ(DL_GetNumEntries(sub), 1);
    EXPECT_TRUE(Take().empty());
    DL_Done(sub);

    // A dangling dlpContents is not handed out.
    DIR_LIST_PTR released = DL_Create(nullptr);
    DL_Done(released);
    DIR_LIST_PTR keep = dir->dlpContents;
    dir->dlpContents = released;
    EXPECT_EQ(DL_GetSubDirList(dir), nullptr);
    EXPECT_TRUE(Take().empty());
    dir->dlpContents = keep;

    const std::size_t live = dlstorage::LiveBlocks();
    EXPECT_EQ(DL_DestroySubDirList(dir), 1);
    EXPECT_EQ(dir->dlpContents, nullptr);
    EXPECT_EQ(dlstorage::LiveBlocks(), live - 1);
    EXPECT_EQ(DL_IsValidPtr(other, DIR_LIST_SIG, sizeof(DIR_LIST)), 0);
    EXPECT_TRUE(Take().empty());

    // Destroying where there is nothing still succeeds, through DL_Done's refusal.
    EXPECT_EQ(DL_DestroySubDirList(file), 1);
    EXPECT_EQ(Take(), Lines{"DL_Done: Invalid pointer to a DIR_LIST!\n"});
    EXPECT_EQ(DL_Done(root), nullptr);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DirListTest, IsValidPtrAcceptsOnlyLiveRecordsOfTheRightKind) {
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    dlp = Add(dlp, "a");
    // A size field that holds the entry signature, and a name that begins
    // with its bytes: only slot starts count.
    dlp = Add(dlp, "DEb", 0, DIR_ENTRY_SIG);
    DIR_LIST_PTR dead = DL_Create(nullptr);
    dead = Add(dead, "gone");
    DIR_ENTRY* deadEntry = DL_GetEntry(dead, 0);
    DL_Done(dead);
    // A record that looks right but lies outside any list.
    DIR_ENTRY loose{};
    loose.wSig = DIR_ENTRY_SIG;
    uint16_t listWord = DIR_LIST_SIG;
    Take();

    const auto* bytes = reinterpret_cast<const char*>(dlp);
    struct Case {
        const char* what;
        const void* p;
        uint16_t sig;
        uint32_t size;
        int16_t valid;
    };
    const Case cases[] = {
        {"NULL as list", nullptr, DIR_LIST_SIG, sizeof(DIR_LIST), 0},
        {"NULL as entry", nullptr, DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"list", dlp, DIR_LIST_SIG, sizeof(DIR_LIST), 1},
        {"list tested as entry", dlp, DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"entry 0", &dlp->deEntry[0], DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 1},
        {"entry 1", &dlp->deEntry[1], DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 1},
        {"entry tested as list", &dlp->deEntry[0], DIR_LIST_SIG, sizeof(DIR_LIST), 0},
        {"first unused slot", &dlp->deEntry[2], DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"last slot", &dlp->deEntry[15], DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"inside the header", bytes + offsetof(DIR_LIST, wNumItems), 2, 2, 0},
        {"inside an entry", reinterpret_cast<const char*>(&dlp->deEntry[1]) + offsetof(DIR_ENTRY, dwSize),
         DIR_ENTRY_SIG, 2, 0},
        {"just past the block", &dlp->deEntry[16], DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"list, size beyond the block", dlp, DIR_LIST_SIG, static_cast<uint32_t>(BlockBytes(dlp) + 1), 0},
        {"list, size of the whole block", dlp, DIR_LIST_SIG, static_cast<uint32_t>(BlockBytes(dlp)), 1},
        {"a name that reads like an entry", dlp->deEntry[1].szName, DIR_ENTRY_SIG, 2, 0},
        {"released list", dead, DIR_LIST_SIG, sizeof(DIR_LIST), 0},
        {"entry of a released list", deadEntry, DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"entry outside any list", &loose, DIR_ENTRY_SIG, sizeof(DIR_ENTRY), 0},
        {"signature word outside any list", &listWord, DIR_LIST_SIG, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DL_IsValidPtr(c.p, c.sig, c.size), c.valid);
    }
    EXPECT_TRUE(Take().empty());
    DL_Done(dlp);
}

// Every operation that takes a list or an entry, with its refusal.
struct Refusal {
    const char* op;
    // Calls the operation on p and reports whether the result was the
    // neutral one.
    std::function<bool(void* p)> call;
    // The line it writes, or nullptr for none.
    const char* line;
};

std::vector<Refusal> ListRefusals() {
    auto asList = [](void* p) { return static_cast<DIR_LIST_PTR>(p); };
    return {
        {"DL_AddEntry", [=](void* p) { return DL_AddEntry(asList(p), "x", 1, 2, 0) == nullptr; },
         "DL_AddEntry: Invalid pointer to a DIR_LIST!\n"},
        {"DL_GetNumEntries", [=](void* p) { return DL_GetNumEntries(asList(p)) == 0; },
         "DL_GetNumEntries: Invalid pointer to a DIR_LIST!\n"},
        {"DL_IndexFromString", [=](void* p) { return DL_IndexFromString(asList(p), "x") == DL_NO_INDEX; },
         "DL_IndexFromString: Invalid pointer to a DIR_LIST!\n"},
        {"DL_GetEntry", [=](void* p) { return DL_GetEntry(asList(p), 0) == nullptr; },
         "DL_GetEntry: Invalid pointer to a DIR_LIST!\n"},
        {"DL_GetEntryPtr", [=](void* p) { return DL_GetEntryPtr(asList(p), "x") == nullptr; },
         "DL_GetEntryPtr: Invalid pointer to a DIR_LIST!\n"},
        {"DL_Done", [=](void* p) { return DL_Done(asList(p)) == nullptr; },
         "DL_Done: Invalid pointer to a DIR_LIST!\n"},
        {"DL_Compact", [=](void* p) { return DL_Compact(asList(p)) == nullptr; },
         "DL_Compact: Invalid pointer to a DIR_LIST!\n"},
        {"DL_GetParentList", [=](void* p) { return DL_GetParentList(asList(p)) == nullptr; },
         "DL_GetParentList: Invalid pointer to a DIR_LIST!\n"},
        {"DL_GetParentEntryFromList", [=](void* p) { return DL_GetParentEntryFromList(asList(p)) == nullptr; },
         "DL_GetParentEntryFromList: Invalid pointer to a DIR_LIST!\n"},
        {"DL_PathFromDirList",
         [=](void* p) {
             char path[DL_PATH_MAX] = "untouched";
             return DL_PathFromDirList(asList(p), path) == 1 && std::string(path) == "/";
         },
         nullptr},
    };
}

std::vector<Refusal> EntryRefusals() {
    auto asEntry = [](void* p) { return static_cast<DIR_ENTRY*>(p); };
    return {
        {"DL_IsDir", [=](void* p) { return DL_IsDir(asEntry(p)) == 0; }, "DL_IsDir: Invalid pointer to a DIR_ENTRY!\n"},
        {"DL_GetSubDirList", [=](void* p) { return DL_GetSubDirList(asEntry(p)) == nullptr; },
         "DL_GetSubDirList: Invalid pointer to a DIR_ENTRY!\n"},
        {"DL_SetSubDirList", [=](void* p) { return DL_SetSubDirList(asEntry(p), nullptr) == 0; },
         "DL_SetSubDirList: Invalid pointer to a DIR_ENTRY!\n"},
        {"DL_DestroySubDirList", [=](void* p) { return DL_DestroySubDirList(asEntry(p)) == 0; },
         "DL_DestroySubDirList: Invalid pointer to a DIR_ENTRY!\n"},
        {"DL_GetEntryParent", [=](void* p) { return DL_GetEntryParent(asEntry(p)) == nullptr; },
         "DL_GetEntryParent: Invalid pointer to a DIR_ENTRY!\n"},
        {"DL_PathFromDirEntry",
         [=](void* p) {
             char path[DL_PATH_MAX] = "untouched";
             return DL_PathFromDirEntry(asEntry(p), path) == 1 && std::string(path) == "/";
         },
         nullptr},
    };
}

Lines Expected(const Refusal& r) { return r.line ? Lines{r.line} : Lines{}; }

TEST_F(DirListTest, EveryOperationRefusesNull) {
    for (const auto& table : {ListRefusals(), EntryRefusals()}) {
        for (const Refusal& r : table) {
            SCOPED_TRACE(r.op);
            EXPECT_TRUE(r.call(nullptr));
            EXPECT_EQ(Take(), Expected(r));
        }
    }
}

// Root R with entries "a" (list A below, which holds "deep" with list D
// below) and "b" (list B below).
struct NestedTree {
    DIR_LIST_PTR root, a, b, deep;
    std::vector<void*> lists() const { return {root, a, b, deep}; }
    std::vector<void*> entries() const {
        return {&root->deEntry[0], &root->deEntry[1], &root->deEntry[2], &a->deEntry[0],
                &a->deEntry[1],    &b->deEntry[0],    &deep->deEntry[0]};
    }
};

NestedTree BuildNestedTree() {
    NestedTree t{};
    t.root = DL_Create(nullptr);
    for (const char* n : {"a", "b", "file"}) t.root = DL_AddEntry(t.root, n, 0, 0, n[1] ? 0 : DE_DIRECTORY);
    t.a = DL_Create(nullptr);
    t.a = DL_AddEntry(t.a, "deep", 0, 0, DE_DIRECTORY);
    t.a = DL_AddEntry(t.a, "x", 0, 0, 0);
    t.b = DL_Create(nullptr);
    t.b = DL_AddEntry(t.b, "y", 0, 0, 0);
    t.deep = DL_Create(nullptr);
    t.deep = DL_AddEntry(t.deep, "z", 0, 0, 0);
    DL_SetSubDirList(&t.a->deEntry[0], t.deep);
    DL_SetSubDirList(&t.root->deEntry[0], t.a);
    DL_SetSubDirList(&t.root->deEntry[1], t.b);
    return t;
}

TEST_F(DirListTest, RecordsOfTheOtherKindAreRefusedAndNothingChanges) {
    NestedTree t = BuildNestedTree();
    Take();
    std::vector<std::vector<char>> snapshot;
    for (DIR_LIST_PTR l : {t.root, t.a, t.b, t.deep})
        snapshot.emplace_back(reinterpret_cast<char*>(l), reinterpret_cast<char*>(l) + BlockBytes(l));

    // Entries handed to list operations, lists handed to entry operations.
    for (const Refusal& r : ListRefusals()) {
        for (void* e : t.entries()) {
            SCOPED_TRACE(r.op);
            EXPECT_TRUE(r.call(e));
            EXPECT_EQ(Take(), Expected(r));
        }
    }
    for (const Refusal& r : EntryRefusals()) {
        for (void* l : t.lists()) {
            SCOPED_TRACE(r.op);
            EXPECT_TRUE(r.call(l));
            EXPECT_EQ(Take(), Expected(r));
        }
    }
    std::vector<void*> lists = t.lists();
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const char* now = static_cast<char*>(lists[i]);
        EXPECT_TRUE(std::equal(snapshot[i].begin(), snapshot[i].end(), now)) << "list " << i << " changed";
    }
    DL_Done(t.root);
}

TEST_F(DirListTest, DoneReleasesTheWholeSubtreeAndStalePointersAreRefused) {
    const std::size_t before = dlstorage::LiveBlocks();
    NestedTree t = BuildNestedTree();
    ASSERT_EQ(dlstorage::LiveBlocks(), before + 4);
    std::vector<void*> lists = t.lists();
    std::vector<void*> entries = t.entries();
    DIR_LIST_PTR bystander = DL_Create(nullptr);
    bystander = DL_AddEntry(bystander, "bystander", 0, 0, 0);
    Take();

    EXPECT_EQ(DL_Done(t.root), nullptr);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(dlstorage::LiveBlocks(), before + 1);

    // Any read of the released blocks here would be a use after free for ASan.
    for (const Refusal& r : ListRefusals()) {
        for (void* l : lists) {
            SCOPED_TRACE(r.op);
            EXPECT_TRUE(r.call(l));
            EXPECT_EQ(Take(), Expected(r));
        }
    }
    for (const Refusal& r : EntryRefusals()) {
        for (void* e : entries) {
            SCOPED_TRACE(r.op);
            EXPECT_TRUE(r.call(e));
            EXPECT_EQ(Take(), Expected(r));
        }
    }
    // Nothing allocated, nothing freed, the other list untouched.
    EXPECT_EQ(dlstorage::LiveBlocks(), before + 1);
    EXPECT_EQ(DL_GetNumEntries(bystander), 1);
    EXPECT_STREQ(bystander->deEntry[0].szName, "bystander");
    DL_Done(bystander);
}

TEST_F(DirListTest, StaleSubListUnderALiveEntryIsSkippedByDone) {
    NestedTree t = BuildNestedTree();
    // B destroyed on its own leaves the root's entry "b" pointing at it.
    DL_Done(t.b);
    Take();
    EXPECT_EQ(DL_GetSubDirList(&t.root->deEntry[1]), nullptr);
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(DL_Done(t.root), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_Done: Invalid pointer to a DIR_LIST!\n"});
}

TEST_F(DirListTest, ListLinkedUnderItsOwnSubtreeIsDestroyedOnce) {
    // Misuse: linking a list below itself must not make DL_Done recurse for ever.
    NestedTree t = BuildNestedTree();
    DL_SetSubDirList(&t.deep->deEntry[0], t.root);
    Take();
    EXPECT_EQ(DL_Done(t.root), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_Done: Invalid pointer to a DIR_LIST!\n"});
}

}  // namespace
