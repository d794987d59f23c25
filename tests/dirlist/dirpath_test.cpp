// Walking up the tree and building remote paths.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dirlist_fixture.h"

namespace {

// The tests link directory lists into small trees, ask for paths and parents from points inside
// them, and check the result together with the debug lines. Take() hands over the lines gathered
// so far and empties them, so calling it after setup leaves the next check with only the lines of
// its own calls. DL_AddEntry returns the list pointer to go on with, so entry pointers are fetched
// once a list is filled. WorkedExample tests share one three-level tree; the others build their
// own for released parents, damaged owners, long paths and loops.
const char* const kProblemLine = "DL_PathFromDirList: Theres a problem!\n";

// Root R holds the directory "pub" (list P fetched) and the file "README";
// P holds the directory "gnu" (list G fetched) and the file "ls-lR.gz"; G came
// from an empty listing and holds "." and "..". Each list is filled before it
// is linked, as the listing decoder and tree filling do.
class WorkedExample : public DirListTest {
protected:
    void SetUp() override {
        DirListTest::SetUp();
        R = DL_Create(nullptr);
        R = DL_AddEntry(R, "pub", 0, 0, DE_DIRECTORY);
        R = DL_AddEntry(R, "README", 1234, 0, 0);
        P = DL_Create(nullptr);
        P = DL_AddEntry(P, "gnu", 0, 0, DE_DIRECTORY);
        P = DL_AddEntry(P, "ls-lR.gz", 99, 0, 0);
        ASSERT_EQ(DL_SetSubDirList(DL_GetEntryPtr(R, "pub"), P), 1);
        G = DL_Create(nullptr);
        G = DL_AddEntry(G, ".", 0, 0, DE_DIRECTORY);
        G = DL_AddEntry(G, "..", 0, 0, DE_DIRECTORY);
        ASSERT_EQ(DL_SetSubDirList(DL_GetEntryPtr(P, "gnu"), G), 1);
        ASSERT_TRUE(Take().empty());
    }
    void TearDown() override {
        // Only R is released, since P and G hang below it; a test that destroys part of the tree
        // must leave R valid for this.
        R = DL_Done(R);
        DirListTest::TearDown();
    }

    // The index is used unchecked, so the name must be in l and l must be live. Tests that destroy
    // a list take their pointers into it beforehand.
    DIR_ENTRY* E(DIR_LIST_PTR l, const char* name) { return &l->deEntry[DL_IndexFromString(l, name)]; }

    DIR_LIST_PTR R = nullptr, P = nullptr, G = nullptr;
};

TEST_F(WorkedExample, PathsOfListsAndEntries) {
    struct Case {
        const char* call;
        std::function<int16_t(char*)> build;
        const char* path;
        Lines lines;
    };
    // List paths expect the problem line even though this tree is sound; entry paths are silent.
    // "." and ".." are plain names here, so ".." in G gives "/pub/gnu/..", not "/pub". A NULL
    // entry still returns 1, with "/".
    const Case cases[] = {
        {"DL_PathFromDirList of R", [&](char* b) { return DL_PathFromDirList(R, b); }, "/", {kProblemLine}},
        {"DL_PathFromDirList of P", [&](char* b) { return DL_PathFromDirList(P, b); }, "/pub", {kProblemLine}},
        {"DL_PathFromDirList of G", [&](char* b) { return DL_PathFromDirList(G, b); }, "/pub/gnu", {kProblemLine}},
        {"DL_PathFromDirEntry of README",
         [&](char* b) { return DL_PathFromDirEntry(E(R, "README"), b); },
         "/README",
         {}},
        {"DL_PathFromDirEntry of ls-lR.gz",
         [&](char* b) { return DL_PathFromDirEntry(E(P, "ls-lR.gz"), b); },
         "/pub/ls-lR.gz",
         {}},
        {"DL_PathFromDirEntry of gnu", [&](char* b) { return DL_PathFromDirEntry(E(P, "gnu"), b); }, "/pub/gnu", {}},
        {"DL_PathFromDirEntry of .. in G",
         [&](char* b) { return DL_PathFromDirEntry(E(G, ".."), b); },
         "/pub/gnu/..",
         {}},
        {"DL_PathFromDirEntry of . in G", [&](char* b) { return DL_PathFromDirEntry(E(G, "."), b); }, "/pub/gnu/.", {}},
        {"DL_PathFromDirEntry of pub", [&](char* b) { return DL_PathFromDirEntry(E(R, "pub"), b); }, "/pub", {}},
        {"DL_PathFromDirEntry of NULL", [&](char* b) { return DL_PathFromDirEntry(nullptr, b); }, "/", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Exactly the size callers must give, so ASan sees any write past it.
        auto buf = std::make_unique<char[]>(DL_PATH_MAX);
        // With the buffer full of 'X', a path written without its NUL would run on to the end,
        // where ASan or the comparison catches it.
        std::memset(buf.get(), 'X', DL_PATH_MAX);
        EXPECT_EQ(c.build(buf.get()), 1);
        EXPECT_STREQ(buf.get(), c.path);
        EXPECT_EQ(Take(), c.lines);
    }
}

TEST_F(WorkedExample, GoingUp) {
    struct Case {
        const char* call;
        std::function<const void*()> go;
        const void* result;
        Lines lines;
    };
    // An entry's parent is the directory entry its list hangs under, so ".." in G leads to gnu and
    // not to pub. At the top the functions differ: DL_GetParentList logs a line for R, while the
    // other two return nullptr silently.
    const Case cases[] = {
        {"DL_GetEntryParent of ls-lR.gz", [&] { return DL_GetEntryParent(E(P, "ls-lR.gz")); }, E(R, "pub"), {}},
        {"DL_GetEntryParent of .. in G", [&] { return DL_GetEntryParent(E(G, "..")); }, E(P, "gnu"), {}},
        {"DL_GetEntryParent of README", [&] { return DL_GetEntryParent(E(R, "README")); }, nullptr, {}},
        {"DL_GetParentList of G", [&] { return DL_GetParentList(G); }, P, {}},
        {"DL_GetParentList of P", [&] { return DL_GetParentList(P); }, R, {}},
        {"DL_GetParentList of R",
         [&] { return DL_GetParentList(R); },
         nullptr,
         {"DL_GetParentList: Invalid parent entry!\n"}},
        {"DL_GetParentEntryFromList of P", [&] { return DL_GetParentEntryFromList(P); }, E(R, "pub"), {}},
        {"DL_GetParentEntryFromList of G", [&] { return DL_GetParentEntryFromList(G); }, E(P, "gnu"), {}},
        {"DL_GetParentEntryFromList of R", [&] { return DL_GetParentEntryFromList(R); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(c.go(), c.result);
        EXPECT_EQ(Take(), c.lines);
    }
}

TEST_F(WorkedExample, ListBelowEntry) {
    struct Case {
        const char* what;
        DIR_LIST_PTR list;
        DIR_ENTRY* entry;
        int16_t below;
    };
    // Below reaches through more than one level: G is below gnu and also below pub. P is not below
    // gnu, because gnu lies inside P. NULL for either argument gives 0.
    const Case cases[] = {
        {"G under gnu, its own entry", G, E(P, "gnu"), 1},
        {"G under pub, two levels up", G, E(R, "pub"), 1},
        {"P under pub", P, E(R, "pub"), 1},
        {"P not under gnu, which it holds", P, E(P, "gnu"), 0},
        {"R under nothing", R, E(R, "pub"), 0},
        {"G not under the file README", G, E(R, "README"), 0},
        {"G not under . of G itself", G, E(G, "."), 0},
        {"no list", nullptr, E(R, "pub"), 0},
        {"no entry", G, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DL_ListBelowEntry(c.list, c.entry), c.below);
        EXPECT_TRUE(Take().empty());
    }

    // A list released with its subtree is below nothing any more.
    DIR_LIST_PTR oldG = G;
    DIR_ENTRY* gnu = E(P, "gnu");
    ASSERT_EQ(DL_DestroySubDirList(gnu), 1);
    EXPECT_EQ(DL_ListBelowEntry(oldG, gnu), 0);
    EXPECT_TRUE(Take().empty());
}

TEST_F(WorkedExample, DestroyedSubtreeGivesRootPathsAndRefusals) {
    // Both pointers are taken while G is live, because E() would read the released list
    // afterwards. dots ends up pointing into that list; gnu stays an entry of P.
    DIR_ENTRY* gnu = E(P, "gnu");
    DIR_ENTRY* dots = E(G, "..");
    DIR_LIST_PTR oldG = G;
    ASSERT_EQ(DL_DestroySubDirList(gnu), 1);
    EXPECT_TRUE(Take().empty());

    char path[DL_PATH_MAX];
    // A released list, or an entry of one, gives "/" with success and no line, so a return of 1
    // does not show that the pointer was live.
    EXPECT_EQ(DL_PathFromDirList(oldG, path), 1);
    EXPECT_STREQ(path, "/");
    EXPECT_EQ(DL_PathFromDirEntry(dots, path), 1);
    EXPECT_STREQ(path, "/");
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(DL_GetParentList(oldG), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_GetParentList: Invalid pointer to a DIR_LIST!\n"});

    // The rest of the tree is as it was.
    EXPECT_EQ(DL_PathFromDirEntry(gnu, path), 1);
    EXPECT_STREQ(path, "/pub/gnu");
    EXPECT_EQ(DL_GetSubDirList(gnu), nullptr);
    EXPECT_TRUE(Take().empty());
}

TEST_F(DirListTest, ParentReleasedUnderALiveList) {
    // A list whose parent entry went with its own list: the walk stops there.
    DIR_LIST_PTR top = DL_Create(nullptr);
    top = DL_AddEntry(top, "gone", 0, 0, DE_DIRECTORY);
    DIR_ENTRY* gone = DL_GetEntry(top, 0);
    // Passing gone to DL_Create records the parent in the new list only. The entry in top is never
    // given orphan as its list, so releasing top leaves orphan live with a stale parent pointer.
    DIR_LIST_PTR orphan = DL_Create(gone);
    DL_Done(top);
    Take();

    char path[DL_PATH_MAX];
    EXPECT_EQ(DL_PathFromDirList(orphan, path), 1);
    EXPECT_STREQ(path, "/");
    EXPECT_EQ(Take(), Lines{kProblemLine});
    EXPECT_EQ(DL_GetParentList(orphan), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_GetParentList: Invalid parent entry!\n"});
    // Handed back as stored, untested.
    EXPECT_EQ(DL_GetParentEntryFromList(orphan), gone);
    EXPECT_TRUE(Take().empty());
    DL_Done(orphan);
}

TEST_F(DirListTest, EntryWithABadOwner) {
    // Only reachable by damage to dlpOwner; every walk must still stop safely.
    DIR_LIST_PTR dlp = DL_Create(nullptr);
    dlp = DL_AddEntry(dlp, "name", 0, 0, DE_DIRECTORY);
    DIR_ENTRY* dep = DL_GetEntry(dlp, 0);
    DIR_LIST_PTR sub = DL_Create(nullptr);
    DL_SetSubDirList(dep, sub);
    DIR_LIST_PTR released = DL_Create(nullptr);
    DL_Done(released);
    Take();
    const char* const badOwner = "DL_GetEntryParent: Entry contains bas/NULL owner!\n";
    struct Case {
        const char* what;
        DIR_LIST_PTR owner;
        Lines listWalk;  // lines of the list path below the entry
    };
    const Case cases[] = {
        {"NULL", nullptr, {}},  // a NULL list ends the walk as the top does
        {"released", released, {kProblemLine}},
        {"an entry", reinterpret_cast<DIR_LIST_PTR>(dep), {kProblemLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dep->dlpOwner = c.owner;
        EXPECT_EQ(DL_GetEntryParent(dep), nullptr);
        EXPECT_EQ(Take(), Lines{badOwner});
        char path[DL_PATH_MAX];
        EXPECT_EQ(DL_PathFromDirEntry(dep, path), 1);
        EXPECT_STREQ(path, "/name");
        EXPECT_EQ(Take(), Lines{badOwner});
        // The walk from sub takes the name of dep first and only then meets the bad owner, so the
        // path is "/name" again, but the lines are those of the list walk.
        EXPECT_EQ(DL_PathFromDirList(sub, path), 1);
        EXPECT_STREQ(path, "/name");
        EXPECT_EQ(Take(), c.listWalk);
    }
    // The true owner goes back before the release, so DL_Done gets the tree as it was built.
    dep->dlpOwner = dlp;
    DL_Done(dlp);
}

TEST_F(DirListTest, TopLevelNameBeginningWithSlash) {
    DIR_LIST_PTR root = DL_Create(nullptr);
    root = DL_AddEntry(root, "/etc", 0, 0, DE_DIRECTORY);
    DIR_LIST_PTR etc = DL_Create(nullptr);
    etc = DL_AddEntry(etc, "x", 0, 0, 0);
    DL_SetSubDirList(&root->deEntry[0], etc);
    Take();

    struct Case {
        const char* what;
        std::function<int16_t(char*)> build;
        const char* path;
    };
    // An entry's path does not double a slash the name already has, but DL_PathFromDirList puts
    // its own in front and gives "//etc". An entry one level down still comes out as "/etc/x".
    const Case cases[] = {
        {"the entry", [&](char* b) { return DL_PathFromDirEntry(&root->deEntry[0], b); }, "/etc"},
        {"the list below it", [&](char* b) { return DL_PathFromDirList(etc, b); }, "//etc"},
        {"an entry of that list", [&](char* b) { return DL_PathFromDirEntry(&etc->deEntry[0], b); }, "/etc/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char path[DL_PATH_MAX];
        EXPECT_EQ(c.build(path), 1);
        EXPECT_STREQ(path, c.path);
    }
    DL_Done(root);
}

// A chain of directories named by `names`, each list filled before it is
// linked; the deepest list holds one file.
struct Chain {
    DIR_LIST_PTR root = nullptr;
    DIR_ENTRY* lastDir = nullptr;  // the entry of the deepest directory
    DIR_ENTRY* file = nullptr;
    DIR_LIST_PTR deepest = nullptr;
};

// Builds from the top with one entry to a list, so index 0 is the entry to link under. names must
// not be empty; releasing root releases the whole chain.
Chain BuildChain(const std::vector<std::string>& names) {
    Chain c;
    c.root = DL_AddEntry(DL_Create(nullptr), names[0].c_str(), 0, 0, DE_DIRECTORY);
    DIR_LIST_PTR cur = c.root;
    // The loop runs one step past the last name to add the list with the file. With names {"a",
    // "b"}, i = 1 links the list holding "b" under "a", and i = 2 links the one holding "file"
    // under "b", leaving lastDir at "b".
    for (std::size_t i = 1; i <= names.size(); ++i) {
        const bool dir = i < names.size();
        DIR_LIST_PTR next =
            DL_AddEntry(DL_Create(nullptr), dir ? names[i].c_str() : "file", 0, 0, dir ? DE_DIRECTORY : 0);
        DL_SetSubDirList(&cur->deEntry[0], next);
        c.lastDir = &cur->deEntry[0];
        cur = next;
    }
    c.deepest = cur;
    c.file = &cur->deEntry[0];
    return c;
}

TEST_F(DirListTest, LongPathsAreCutAtTheBufferEnd) {
    // Total path lengths around the buffer's limit of 2047 characters.
    for (std::size_t total :
         {std::size_t{2046}, std::size_t{2047}, std::size_t{2048}, std::size_t{2049}, std::size_t{5000}}) {
        SCOPED_TRACE(total);
        std::vector<std::string> names;
        std::string full;
        for (std::size_t level = 0; full.size() < total; ++level) {
            // A level adds at most 101 characters, slash included, and the last takes the rest:
            // for 2046, twenty levels make 2020 and the last name has 25. A total such as 2021,
            // one above a multiple of 101, would end in an empty name.
            const std::size_t len = std::min<std::size_t>(100, total - full.size() - 1);
            names.emplace_back(len, static_cast<char>('a' + level % 26));
            full += "/" + names.back();
        }
        ASSERT_EQ(full.size(), total);
        // The start of the path is kept and the end cut: at 2048 the last character goes, at 2046
        // and 2047 nothing does.
        const std::string expected = full.substr(0, DL_PATH_MAX - 1);

        Chain c = BuildChain(names);
        Take();
        auto buf = std::make_unique<char[]>(DL_PATH_MAX);  // ASan guards its end
        EXPECT_EQ(DL_PathFromDirList(c.deepest, buf.get()), 1);
        EXPECT_EQ(std::string(buf.get()), expected);
        EXPECT_EQ(Take(), Lines{kProblemLine});
        // The deepest directory's entry names the same place as the list below it, so the text is
        // equal and only the debug line differs.
        EXPECT_EQ(DL_PathFromDirEntry(c.lastDir, buf.get()), 1);
        EXPECT_EQ(std::string(buf.get()), expected);
        EXPECT_TRUE(Take().empty());

        // A file below it: one more component, cut the same way.
        EXPECT_EQ(DL_PathFromDirEntry(c.file, buf.get()), 1);
        // At 2046 only the slash of "/file" still fits; from 2047 on none of it does.
        EXPECT_EQ(std::string(buf.get()), (full + "/file").substr(0, DL_PATH_MAX - 1));
        DL_Done(c.root);
    }
}

TEST_F(DirListTest, ListLinkedUnderItsOwnEntryEndsEveryWalk) {
    // Misuse that makes a loop: the walks must still end.
    DIR_LIST_PTR loop = DL_Create(nullptr);
    loop = DL_AddEntry(loop, "me", 0, 0, DE_DIRECTORY);
    DIR_ENTRY* me = DL_GetEntry(loop, 0);
    // me is an entry of loop and loop now hangs under me, so going up leads back to the same
    // entry. The checks compare only the start of the path and leave open how often "/me" repeats.
    ASSERT_EQ(DL_SetSubDirList(me, loop), 1);
    Take();

    char path[DL_PATH_MAX];
    EXPECT_EQ(DL_PathFromDirList(loop, path), 1);
    EXPECT_EQ(std::string(path).rfind("/me", 0), 0u) << path;
    EXPECT_EQ(Take(), Lines{kProblemLine});
    EXPECT_EQ(DL_PathFromDirEntry(me, path), 1);
    EXPECT_EQ(std::string(path).rfind("/me", 0), 0u) << path;
    EXPECT_TRUE(Take().empty());
    EXPECT_EQ(DL_Done(loop), nullptr);
    EXPECT_EQ(Take(), Lines{"DL_Done: Invalid pointer to a DIR_LIST!\n"});
}

}  // namespace
