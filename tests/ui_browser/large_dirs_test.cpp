// Large directories, long names and names that differ only in case, end to
// end through the real window against the in-process test server: every
// entry a server lists can be seen, opened, inspected and fetched, and the
// limits of a list and of the whole tree are told in the window once.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "browser.h"
#include "debug_capture.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "ui_fixture.h"

using testsupport::ReadFile;

namespace {

using fspserve::Entry;
using uitest::ClickButton;
using uitest::ItemText;
using uitest::WindowText;

constexpr char kResizeLine[] = "DL_AddEntry: Unable to re-size array, bailing out!\n";

class LargeDirsTest : public uitest::UiFixture {
protected:
    void Open(const std::string& item) {
        OpenDirItem(item);
        ASSERT_TRUE(WaitIdle("FSP Directory", 60000)) << "after opening " << item << ": " << WindowText(Browser());
    }
    std::size_t GetDirRequests() const {
        std::size_t n = 0;
        for (const auto& r : Server().Log())
            if (r.cmd == fspserve::CC_GET_DIR) ++n;
        return n;
    }
    int Selected(int id) const { return static_cast<int>(SendDlgItemMessage(Browser(), id, LB_GETCURSEL, 0, 0)); }
    // Selects exactly these files, gives the Files list the focus and presses
    // "&Fetch File(s)"; waits until the command is over.
    void FetchOnly(const std::vector<std::string>& items) {
        HWND h = Browser();
        SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, FALSE, -1);
        for (const std::string& item : items) {
            const int i = uitest::FindItem(h, IDC_FILELIST, item);
            ASSERT_GE(i, 0) << item;
            SendDlgItemMessage(h, IDC_FILELIST, LB_SETSEL, TRUE, i);
        }
        SetFocus(GetDlgItem(h, IDC_FILELIST));
        dlgtest::Pump();
        ASSERT_EQ(BrowserState().nLastList, IDC_FILELIST);
        ClickButton(h, IDC_FETCH);
        dlgtest::Pump();
        ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
        for (const std::string& item : items)
            EXPECT_EQ(SendDlgItemMessage(h, IDC_FILELIST, LB_GETSEL, uitest::FindItem(h, IDC_FILELIST, item), 0), 0)
                << item << " is still selected: not downloaded";
    }
};

// Names in no particular order; every tenth one a directory.
std::string BigName(int i) { return "n" + std::to_string((i * 7919) % 20011) + "-" + std::to_string(i); }

TEST_F(LargeDirsTest, TwentyThousandEntriesAreListedOpenedShownRefreshedAndFetched) {
    constexpr int kEntries = 20000;
    std::vector<Entry> entries;
    std::set<std::string> dirs{".", ".."}, files;
    for (int i = 0; i < kEntries - 2; ++i) {
        const bool dir = i % 200 == 0;  // 100 directories, each with a listing of its own
        entries.push_back({BigName(i), static_cast<uint32_t>(i), 1000000000u + static_cast<uint32_t>(i),
                           dir ? fspserve::RDTYPE_DIR : fspserve::RDTYPE_FILE});
        (dir ? dirs : files).insert(BigName(i));
        if (dir) Server().SetVirtualDir("/big/" + BigName(i), {{"in-" + BigName(i), 1, 0, fspserve::RDTYPE_FILE}});
    }
    const std::string last = BigName(kEntries - 3);  // the last the server lists: a file
    const std::string lastContent = "the last file";
    entries.back().size = static_cast<uint32_t>(lastContent.size());  // listed as long as it is
    Server().SetVirtualDir("/big", entries);
    Server().SetVirtualFile("/big/" + last, lastContent);
    Server().SetVirtualDir("/", {{"big", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    DebugCapture debug;
    Open("big");
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(debug.Count(kResizeLine), 0u);
    // Every entry listed, in the list it belongs to.
    const auto shownDirs = Dirs(), shownFiles = Files();
    EXPECT_EQ(shownDirs.size() + shownFiles.size(), static_cast<std::size_t>(kEntries));
    EXPECT_EQ(std::set<std::string>(shownFiles.begin(), shownFiles.end()), files);
    EXPECT_EQ(std::set<std::string>(shownDirs.begin(), shownDirs.end()), dirs);

    // The Information box finds the last entry of all.
    SelectFileItem(last);
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), last);

    // A directory listed late opens, carries " ->" once back, and is selected.
    const std::string sub = BigName(19800);
    Open(sub);
    EXPECT_EQ(Files(), std::vector<std::string>{"in-" + sub});
    Open("..");
    const int marked = uitest::FindItem(h, IDC_DIRLIST, sub + szDirMark);
    ASSERT_GE(marked, 0);
    EXPECT_EQ(Selected(IDC_DIRLIST), marked);
    // Reopening it costs no request.
    const std::size_t before = GetDirRequests();
    Open(sub + szDirMark);
    EXPECT_EQ(GetDirRequests(), before);
    Open("..");

    // Refresh fetches it all again.
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    EXPECT_EQ(Dirs().size() + Files().size(), static_cast<std::size_t>(kEntries));

    // The last file is fetched whole.
    FetchOnly({last});
    EXPECT_TRUE(dlgtest::Boxes().empty());
    std::error_code ec;
    bool found = false;
    for (const auto& f : std::filesystem::directory_iterator(Downloads(), ec))
        found = found || ReadFile(f.path()) == lastContent;
    EXPECT_TRUE(found);

    // Get All Sub Dirs fetches every one of the 100 directories, and marks them.
    ClickButton(h, IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    EXPECT_TRUE(dlgtest::Boxes().empty());
    std::size_t marks = 0;
    for (const std::string& d : Dirs()) marks += d.size() > 3 && d.compare(d.size() - 3, 3, szDirMark) == 0;
    EXPECT_EQ(marks, dirs.size() - 2);
    EXPECT_EQ(debug.Count(kResizeLine), 0u);
}

TEST_F(LargeDirsTest, ListingBeyondWhatAListHoldsIsToldOncePerFetchAndNoLongerAskedFor) {
    std::vector<Entry> entries;
    for (int i = 0; i < 70000; ++i) entries.push_back({"f" + std::to_string(100000 + i), 1, 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/huge", entries);
    Server().SetVirtualFile("/huge/f165532", "the last one kept");
    Server().SetVirtualDir("/", {{"huge", 512, 0, fspserve::RDTYPE_DIR}});
    const std::size_t allBlocks = fspserve::LayOutListing(entries, 1024).size();
    HWND h = OpenBrowser();
    DebugCapture debug;
    const std::string box = "Directory '/huge' has more entries than Keldar can hold: only the first 65535 are listed.";
    for (int fetch = 0; fetch < 2; ++fetch) {  // opened, then refreshed: told each time
        SCOPED_TRACE(fetch);
        Server().ClearLog();
        dlgtest::ExpectMessageBox(box, IDOK);
        if (fetch == 0)
            Open("huge");
        else {
            ClickButton(h, IDC_REFRESH);
            ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
        }
        ASSERT_EQ(dlgtest::Boxes().size(), static_cast<std::size_t>(fetch + 1));
        EXPECT_EQ(dlgtest::Boxes().back().caption, "Keldar");
        EXPECT_EQ(dlgtest::Boxes().back().owner, h);
        EXPECT_EQ(debug.Count(kResizeLine), static_cast<std::size_t>(fetch + 1));
        EXPECT_EQ(Dirs(), (std::vector<std::string>{".", ".."}));
        EXPECT_EQ(Files().size(), 65533u);
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/huge");
        // The listing was not asked for to its end.
        EXPECT_LT(GetDirRequests(), allBlocks);
    }
    // An item far down the Files list, past index 32767, is fetched.
    ASSERT_EQ(uitest::FindItem(h, IDC_FILELIST, "f165532"), 65532);
    FetchOnly({"f165532"});
    EXPECT_EQ(ReadFile(Downloads() / "f165532"), "the last one kept");
    // ".." still leads up.
    Open("..");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
}

TEST_F(LargeDirsTest, GetAllSubDirsOverAnEndlessTreeStopsWhenTheTreeIsFull) {
    // Every level holds 40,000 files and a link back to itself: a server that
    // invents subdirectories for ever.
    std::vector<Entry> entries;
    for (int i = 0; i < 40000; ++i) entries.push_back({"g" + std::to_string(100000 + i), 1, 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/a", entries);
    Server().SetLink("/a/loop", "/a");
    Server().SetVirtualDir("/", {{"a", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    // The walk stops inside the 13th level, the one whose listing filled the tree.
    std::string stop = "/a";
    for (int i = 0; i < 12; ++i) stop += "/loop";
    dlgtest::ExpectMessageBox("Get All Sub Dirs stopped at '" + stop +
                                  "': Keldar holds at most 500000 entries in all. What was fetched stays listed.",
                              IDOK);
    ClickButton(h, IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle("FSP Directory", 110000));
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_TRUE(dlgtest::Unexpected().empty());
    EXPECT_LE(DL_GetTreeEntries(), DL_MAX_TREE_ENTRIES + 2 * 13);
    EXPECT_GE(DL_GetTreeEntries(), DL_MAX_TREE_ENTRIES);
    const std::size_t fetched = GetDirRequests();

    // What was fetched stays usable: down to the last level without a request.
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "a ->"}));
    Open("a ->");
    for (int i = 0; i < 11; ++i) Open("loop ->");
    EXPECT_EQ(Files().size(), 40000u);
    Open("loop ->");  // the level that was cut short
    EXPECT_LT(Files().size(), 40000u);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), stop);
    EXPECT_EQ(GetDirRequests(), fetched);
    EXPECT_EQ(dlgtest::Boxes().size(), 1u);

    // Refreshed by hand, the cut level gets the same room again, and says so.
    const std::size_t held = Dirs().size() + Files().size();
    dlgtest::ExpectMessageBox("Keldar holds at most 500000 entries in all: directory '" + stop +
                                  "' lists only its first " + std::to_string(held) + ".",
                              IDOK);
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitIdle("FSP Directory", 60000));
    EXPECT_EQ(dlgtest::Boxes().size(), 2u);
    EXPECT_EQ(Dirs().size() + Files().size(), held);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), stop);
}

TEST_F(LargeDirsTest, CaseTwinsAreEachShownOpenedAndFetchedToTheirOwnName) {
    // Different from the first byte: clearly two files.
    const std::string lower = uitest::PatternBytes(3000, 1), upper = "U" + uitest::PatternBytes(2000, 2);
    WriteFile("Readme.txt", lower);
    WriteFile("README.TXT", upper);
    WriteFile("Docs/lower-doc", "l");
    WriteFile("DOCS/upper-doc", "u");
    HWND h = OpenBrowser();
    ASSERT_GE(uitest::FindItem(h, IDC_FILELIST, "Readme.txt"), 0);
    ASSERT_GE(uitest::FindItem(h, IDC_FILELIST, "README.TXT"), 0);

    // The Information box shows the one selected.
    for (const auto& [name, size] : {std::pair<std::string, std::size_t>{"README.TXT", 2001},
                                     std::pair<std::string, std::size_t>{"Readme.txt", 3000}}) {
        SelectFileItem(name);
        dlgtest::Pump();
        EXPECT_EQ(ItemText(h, IDC_FILENAME), name);
        EXPECT_EQ(ItemText(h, IDC_FILEDETAILS).substr(0, 4), std::to_string(size));
    }

    // Each directory opens to its own listing; ".." selects the one left.
    for (const auto& [name, inside] : {std::pair<std::string, std::string>{"DOCS", "upper-doc"},
                                       std::pair<std::string, std::string>{"Docs", "lower-doc"}}) {
        SCOPED_TRACE(name);
        Open(name);
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/" + name);
        EXPECT_EQ(Files(), std::vector<std::string>{inside});
        Open("..");
        const int sel = Selected(IDC_DIRLIST);
        ASSERT_GE(sel, 0);
        EXPECT_EQ(Dirs()[static_cast<std::size_t>(sel)], name + szDirMark);
    }

    // Both fetched in one command, append on: each to its own name, whole.
    ASSERT_EQ(IsDlgButtonChecked(h, IDC_APPEND), BST_CHECKED);
    FetchOnly({"Readme.txt", "README.TXT"});
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(ReadFile(Downloads() / "Readme.txt"), lower);
    EXPECT_EQ(ReadFile(Downloads() / "README.TXT"), upper);
    // Fetched again: both are already whole, neither grows by the other.
    FetchOnly({"README.TXT", "Readme.txt"});
    EXPECT_EQ(ReadFile(Downloads() / "Readme.txt"), lower);
    EXPECT_EQ(ReadFile(Downloads() / "README.TXT"), upper);
    std::size_t localFiles = 0;
    for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(Downloads())) ++localFiles;
    EXPECT_EQ(localFiles, 2u);
}

TEST_F(LargeDirsTest, NamesOf255BytesAreShownOpenedAndFetchedWhole) {
    // Two names of 255 bytes that differ only at their end, and a directory.
    const std::string fileA = std::string(249, 'f') + "-a.bin", fileB = std::string(249, 'f') + "-b.bin";
    const std::string dir = std::string(254, 'd') + "Z";
    ASSERT_EQ(fileA.size(), 255u);
    ASSERT_EQ(fileB.size(), 255u);
    ASSERT_EQ(dir.size(), 255u);
    WriteFile(fileA, "contents of a");
    WriteFile(fileB, "contents of b");
    WriteFile(dir + "/inner", "i");
    HWND h = OpenBrowser();
    EXPECT_GE(uitest::FindItem(h, IDC_FILELIST, fileA), 0);
    EXPECT_GE(uitest::FindItem(h, IDC_FILELIST, fileB), 0);
    SelectFileItem(fileB);
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), fileB);

    // Fetching the second gives its own contents, under the name made from it.
    FetchOnly({fileB});
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(ReadFile(Downloads() / "ffffffff.bin"), "contents of b");

    std::string titleDuring;
    OnEveryWait([&] { titleDuring = titleDuring.empty() ? WindowText(h) : titleDuring; });
    Open(dir);
    EXPECT_EQ(titleDuring, "Fetching '/" + dir + "'...");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/" + dir);
    EXPECT_EQ(Files(), std::vector<std::string>{"inner"});
    Open("..");
    EXPECT_EQ(Dirs()[static_cast<std::size_t>(Selected(IDC_DIRLIST))], dir + szDirMark);
}

TEST_F(LargeDirsTest, PathThatNoLongerFitsARequestIsRefusedWithoutAsking) {
    // Three levels of 255-byte names: the third path is 768 characters, more
    // than a request holds beside its NUL and the preferred size.
    const std::string a(255, 'a'), b(255, 'b'), c(255, 'c');
    Server().SetVirtualDir("/", {{a, 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/" + a, {{b, 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/" + a + "/" + b, {{c, 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    Open(a);
    Open(b);
    const std::size_t before = GetDirRequests();
    std::vector<std::string> boxes;
    dlgtest::SetFailureHandler([&](const std::string& what) { boxes.push_back(what); });
    Open(c);
    EXPECT_EQ(GetDirRequests(), before);
    EXPECT_EQ(boxes.size(), 1u);
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    const std::string& text = dlgtest::Boxes()[0].text;
    EXPECT_LE(text.size(), 399u);
    EXPECT_EQ(text.rfind("Error receiving directory '/aaa", 0), 0u) << text;
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/" + a + "/" + b);
}

TEST_F(LargeDirsTest, ListingWithoutDotsGetsThemSoDotDotLeadsUp) {
    Server().SetVirtualDir("/", {{"none", 512, 0, fspserve::RDTYPE_DIR}, {"half", 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/none", {{"x", 1, 0, fspserve::RDTYPE_FILE}}, false);
    Server().SetVirtualDir("/half", {{"y", 1, 0, fspserve::RDTYPE_FILE}, {"..", 512, 0, fspserve::RDTYPE_DIR}}, false);
    HWND h = OpenBrowser();
    for (const std::string name : {"none", "half"}) {
        SCOPED_TRACE(name);
        Open(name);
        EXPECT_EQ(Dirs(), (std::vector<std::string>{".", ".."}));
        Open("..");
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
        EXPECT_EQ(Selected(IDC_DIRLIST), uitest::FindItem(h, IDC_DIRLIST, name + szDirMark));
    }
}

}  // namespace
