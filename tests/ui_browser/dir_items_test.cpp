// Directory items whose names hold the loaded mark, end with it, or equal
// another directory's name with the mark: each item leads to the directory
// it was made from, loaded or not, through the real window against the
// in-process test server.
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "dlgtest.h"
#include "fsp.h"
#include "ui_fixture.h"

namespace {

using uitest::ItemText;

class DirItems : public uitest::UiFixture {
protected:
    // Double-clicks item i of the Directories list; the Directory line then.
    std::string OpenItem(int i) {
        uitest::DoubleClickItem(Browser(), IDC_DIRLIST, i);
        EXPECT_TRUE(WaitIdle());
        return ItemText(Browser(), IDC_CURRDIR);
    }
    // Every index of the Directories list whose item reads exactly `text`.
    std::vector<int> ItemsReading(const std::string& text) const {
        std::vector<int> found;
        const auto items = Dirs();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i] == text) found.push_back(static_cast<int>(i));
        return found;
    }
    int SelectedDir() const { return static_cast<int>(SendDlgItemMessage(Browser(), IDC_DIRLIST, LB_GETCURSEL, 0, 0)); }
};

// In each directory a file that tells which one it is.
const std::vector<std::string> kNames = {
    "docs ->", "docs", "docs ->old", "a ->b", " ->", "x -> y", "end ->->", "two  ->", "-> ->",
};
std::string Marker(std::size_t k) { return "in" + std::to_string(k); }

TEST_F(DirItems, EachItemOpensAndShowsItsOwnDirectoryLoadedOrNot) {
    for (std::size_t k = 0; k < kNames.size(); ++k) WriteFile(kNames[k] + "/" + Marker(k), "x");
    HWND h = OpenBrowser();

    for (std::size_t k = 0; k < kNames.size(); ++k) {
        const std::string& name = kNames[k];
        SCOPED_TRACE("'" + name + "'");
        // Not loaded yet: the item is the bare name ("docs ->" comes before
        // "docs", so no other item reads the same; the next test has that).
        const std::vector<int> bare = ItemsReading(name);
        ASSERT_EQ(bare.size(), 1u);
        uitest::ClickItem(h, IDC_DIRLIST, bare[0]);
        dlgtest::Pump();
        EXPECT_EQ(ItemText(h, IDC_FILENAME), name);
        EXPECT_EQ(OpenItem(bare[0]), "/" + name);
        EXPECT_EQ(Files(), std::vector<std::string>{Marker(k)});

        // Back up: the directory left is selected, and carries the mark.
        uitest::DoubleClickItem(h, IDC_DIRLIST, uitest::FindItem(h, IDC_DIRLIST, ".."));
        ASSERT_TRUE(WaitIdle());
        ASSERT_EQ(ItemText(h, IDC_CURRDIR), "/");
        const int sel = SelectedDir();
        ASSERT_GE(sel, 0);
        EXPECT_EQ(Dirs()[static_cast<std::size_t>(sel)], name + szDirMark);

        // Loaded: the marked item opens it again without asking the server.
        uitest::ClickItem(h, IDC_DIRLIST, sel);
        dlgtest::Pump();
        EXPECT_EQ(ItemText(h, IDC_FILENAME), name);
        const uint64_t before = Requests();
        EXPECT_EQ(OpenItem(sel), "/" + name);
        EXPECT_EQ(Files(), std::vector<std::string>{Marker(k)});
        EXPECT_EQ(Requests(), before);
        uitest::DoubleClickItem(h, IDC_DIRLIST, uitest::FindItem(h, IDC_DIRLIST, ".."));
        ASSERT_TRUE(WaitIdle());
    }
}

// "docs" loaded and "docs ->" not: two items read "docs ->". Each leads to
// its own directory, and only the one not loaded is fetched.
TEST_F(DirItems, TwoItemsOfTheSameTextLeadToTheirOwnDirectories) {
    WriteFile("docs/in-docs", "x");
    WriteFile("docs ->/in-marked", "x");
    HWND h = OpenBrowser();
    EXPECT_EQ(OpenItem(uitest::FindItem(h, IDC_DIRLIST, "docs")), "/docs");
    uitest::DoubleClickItem(h, IDC_DIRLIST, uitest::FindItem(h, IDC_DIRLIST, ".."));
    ASSERT_TRUE(WaitIdle());

    const std::vector<int> twins = ItemsReading("docs ->");
    ASSERT_EQ(twins.size(), 2u);
    std::set<std::string> opened;
    for (int round = 0; round < 2; ++round) {
        // The second round takes the other twin: the same item when both
        // still read "docs ->", else the one that does.
        const std::vector<int> now = ItemsReading("docs ->");
        ASSERT_FALSE(now.empty());
        const int i = round == 0 ? twins[0] : now.back();
        const uint64_t before = Requests();
        const std::string dir = OpenItem(i);
        opened.insert(dir);
        if (dir == "/docs") {
            EXPECT_EQ(Files(), std::vector<std::string>{"in-docs"});
            EXPECT_EQ(Requests(), before);  // loaded: no fetch
        } else {
            EXPECT_EQ(Files(), std::vector<std::string>{"in-marked"});
            EXPECT_GT(Requests(), before);
        }
        uitest::DoubleClickItem(h, IDC_DIRLIST, uitest::FindItem(h, IDC_DIRLIST, ".."));
        ASSERT_TRUE(WaitIdle());
    }
    EXPECT_EQ(opened, (std::set<std::string>{"/docs", "/docs ->"}));
}

}  // namespace
