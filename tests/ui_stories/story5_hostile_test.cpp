// Story 5: a hostile server. Names with "/", "..", control characters and
// bytes that are not UTF-8, names longer than an entry holds, a listing that
// breaks the format, replies that come first as malformed or over-long
// datagrams. Keldar does not crash, writes nothing outside the current
// folder, and shows every failure with its usual message.
#include <algorithm>
#include <cstdio>
#include <set>

#include "browser.h"
#include "dlgtest.h"
#include "fsp.h"
#include "fspserve.h"
#include "story_fixture.h"

namespace story {
namespace {

struct HostileFile {
    std::string listed;  // as the Files list shows it
    std::string remote;  // as the server names it
    std::string local;   // the 8.3 name it is saved under
    bool served;         // the server hands it out
};

// The files of /hostile. Names of up to 255 bytes are kept whole. A file
// named ".." is looked up as the directory ".." that comes first in the
// listing; no local name can be made of it, so its failure names the remote
// file. Control characters are dropped from local names.
std::vector<HostileFile> HostileFiles() {
    const std::string L(107, 'L'), M(119, 'M'), N(200, 'N');
    return {
        {"/etc/evil.sh", "/etc/evil.sh", "etcevil.sh", true},
        {"../../escape.txt", "../../escape.txt", "escape.txt", false},
        {"..", "..", "", false},
        {"ctl\x01\x07\x1b[31mred", "ctl\x01\x07\x1b[31mred", "ctl[31mr.ed", true},
        {"tab\tand\nnewline", "tab\tand\nnewline", "tabandne.wli", true},
        {"not-utf8-\xff\xfe\xc3", "not-utf8-\xff\xfe\xc3", "not-utf8.-\xff\xfe", true},
        {L, L, "LLLLLLLL.LLL", true},
        {M, M, "MMMMMMMM.MMM", true},
        {N, N, "NNNNNNNN.NNN", true},
        {"a\\b:c*d?e\"f<g>h|i", "a\\b:c*d?e\"f<g>h|i", "abcde\"fg.h|i", true},
    };
}

struct MalformedFile {
    std::string remote, local;
};
const std::vector<MalformedFile> kMalformed = {
    {"badsum", "badsum"},     {"lenbeyond", "lenbeyon.d"}, {"otherport", "otherpor.t"},
    {"oversize", "oversize"}, {"short", "short"},          {"wrongseq", "wrongseq"},
};

std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> v;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        v.insert(it->path().filename().string());
    return v;
}

V Sorted(V v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Selects every item of the Files list: a click on the first, Shift+click on the last.
void SelectAllFiles(HWND h) {
    const int n = static_cast<int>(ListItems(h, IDC_FILELIST).size());
    ASSERT_GT(n, 0);
    ClickRow(h, IDC_FILELIST, 0);
    ClickRow(h, IDC_FILELIST, n - 1, Qt::ShiftModifier);
    ASSERT_EQ(SelectedCount(h, IDC_FILELIST), n);
}

std::string Printable(const std::string& s) {
    std::string o;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F) {
            o += static_cast<char>(c);
        } else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            o += b;
        }
    }
    return o;
}

TEST_F(StoryTest, Story5HostileServer) {
    Serve("README", PatternBytes(300, 41), 1700000000);
    // The server's scripted /hostile does not show in the root's listing;
    // an empty folder of that name makes it reachable as a user reaches it.
    ServeDir("hostile");
    ASSERT_NO_FATAL_FAILURE(StartServer({"--hostile"}));
    WriteHostList({{"Hostile", "127.0.0.1", std::to_string(Port())}});
    WhenModal("Connect to...", [](HWND h) { Click(h, IDOK); });

    // Folders the hostile names "/etc/evil.sh" and "../../escape.txt" point
    // at from the current folder: what is in them now, to see what appears.
    const std::vector<fs::path> outside = {"/etc", (Work() / "../..").lexically_normal(), "/"};
    std::vector<std::set<std::string>> before;
    for (const auto& d : outside) before.push_back(Names(d));

    const auto files = HostileFiles();
    HWND hBrowser = nullptr;
    const int rc = RunKeldar([&](HWND h) {
        hBrowser = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "hostile"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile");
        EXPECT_EQ(Sorted(ListItems(h, IDC_DIRLIST)),
                  Sorted({".", "..", "broken", "malformed", "sub/dir", "unending", fspserve::kHostileEscapes}));
        V listed;
        for (const auto& f : files) listed.push_back(f.listed);
        EXPECT_EQ(Sorted(ListItems(h, IDC_FILELIST)), Sorted(listed));

        // Every file at once. Those the server does not hand out fail, each
        // with its message; the user goes on past each.
        const V order = ListItems(h, IDC_FILELIST);
        for (std::size_t i = 0; i < order.size(); ++i) {
            const auto f =
                std::find_if(files.begin(), files.end(), [&](const HostileFile& x) { return x.listed == order[i]; });
            if (f == files.end() || f->served) continue;
            const std::string& named = f->local.empty() ? f->listed : f->local;
            dlgtest::ExpectMessageBox(
                "Unable to download '" + named + "'" + (i + 1 == order.size() ? "." : ", continue?"), IDOK);
        }
        ASSERT_NO_FATAL_FAILURE(SelectAllFiles(h));
        Click(h, IDC_FETCH);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(Joined(dlgtest::PendingExpectations()), "");

        // A directory whose name holds "/".
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "sub/dir"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/sub/dir");
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"inner.txt"}));
        DoubleClickItem(h, IDC_FILELIST, "inner.txt");
        ASSERT_TRUE(WaitBrowserIdle(h));
        DoubleClickItem(h, IDC_DIRLIST, "..");
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile");

        // Replies that come first as bad datagrams, then properly.
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "malformed"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        V mal;
        for (const auto& m : kMalformed) mal.push_back(m.remote);
        EXPECT_EQ(ListItems(h, IDC_FILELIST), mal);
        ASSERT_NO_FATAL_FAILURE(SelectAllFiles(h));
        Click(h, IDC_FETCH);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(SelectedCount(h, IDC_FILELIST), 0) << "a file with malformed replies was not fetched";
        DoubleClickItem(h, IDC_DIRLIST, "..");
        ASSERT_TRUE(WaitBrowserIdle(h));

        // A listing that breaks the format: what can be read of it is shown
        // (the first record of unknown type throws the rest of its block
        // out of step, and that rest is dropped).
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "broken"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/broken");
        const V brokenFiles = ListItems(h, IDC_FILELIST), brokenDirs = ListItems(h, IDC_DIRLIST);
        EXPECT_NE(std::find(brokenFiles.begin(), brokenFiles.end(), "ok-before"), brokenFiles.end())
            << Printable(Joined(brokenFiles));
        EXPECT_NE(std::find(brokenDirs.begin(), brokenDirs.end(), "next-block"), brokenDirs.end())
            << Printable(Joined(brokenDirs));
        // Its entries lead nowhere on the server.
        dlgtest::ExpectMessageBox("Error receiving directory '/hostile/broken/next-block'", IDOK);
        DoubleClickItem(h, IDC_DIRLIST, "next-block");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/broken");
        dlgtest::ExpectMessageBox("Unable to download 'ok-befor.e'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, "ok-before");
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";

        // The listing has no "..": one is added, and it leads back up.
        DoubleClickItem(h, IDC_DIRLIST, "..");
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile");

        // A new connection starts at the root again.
        WhenModal("Connect to...", [](HWND d) { Click(d, IDOK); });
        Click(h, IDC_NEWSITE);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"README"}));

        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);

    // What landed, all of it in the current folder.
    V expectedLocal{"inner.txt", "ok-befor.e"};
    for (const auto& f : files)
        if (!f.local.empty()) expectedLocal.push_back(f.local);
    for (const auto& m : kMalformed) expectedLocal.push_back(m.local);
    EXPECT_EQ(Printable(Joined(LocalNames())), Printable(Joined(Sorted(expectedLocal))));
    for (const auto& e : fs::directory_iterator(Work()))
        EXPECT_TRUE(e.is_regular_file()) << Printable(e.path().filename().string()) << " is not a plain file";
    for (const auto& f : files) {
        if (f.local.empty()) continue;
        if (f.served)
            EXPECT_TRUE(Local(f.local) == fspserve::HostileFileContent(f.remote)) << Printable(f.local) << " differs";
        else
            EXPECT_EQ(LocalSize(f.local), 0u) << Printable(f.local) << " holds data the server refused";
    }
    for (const auto& m : kMalformed)
        EXPECT_TRUE(Local(m.local) == fspserve::HostileFileContent(m.remote)) << m.local << " differs";
    EXPECT_EQ(Local("inner.txt"), "inner");
    EXPECT_EQ(LocalSize("ok-befor.e"), 0u);

    // Nothing outside it.
    V beside;
    for (const auto& e : fs::directory_iterator(WorkParent())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, (V{"work"})) << "written next to the current folder";
    // Whatever became of the names there (cut, rewritten), it would begin
    // like them. Other programs may write in these folders, never so.
    for (std::size_t i = 0; i < outside.size(); ++i)
        for (const std::string& n : Names(outside[i]))
            if (!before[i].count(n) && (n.rfind("evi", 0) == 0 || n.rfind("esc", 0) == 0))
                ADD_FAILURE() << (outside[i] / n) << " appeared";

    for (const auto& b : dlgtest::Boxes()) {
        EXPECT_EQ(b.caption, "Keldar") << b.text;
        EXPECT_EQ(b.owner, hBrowser) << b.text;
    }
    // Two files the server does not hand out, one directory, one file of the broken listing.
    EXPECT_EQ(dlgtest::Boxes().size(), 4u);
}

// The same server's transfers that would never end on their own, and names
// that would nest the tree or hide a file: each ends with its usual message,
// or none where nothing failed, and the browser stays usable.
TEST_F(StoryTest, Story5HostileTransfersAllEnd) {
    ServeDir("hostile");
    ASSERT_NO_FATAL_FAILURE(StartServer({"--hostile"}));
    WriteHostList({{"Hostile", "127.0.0.1", std::to_string(Port())}});
    WhenModal("Connect to...", [](HWND h) { Click(h, IDOK); });

    const int rc = RunKeldar([&](HWND h) {
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "hostile"));
        ASSERT_TRUE(WaitBrowserIdle(h));
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "unending"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/unending");
        EXPECT_EQ(Sorted(ListItems(h, IDC_DIRLIST)),
                  Sorted({".", "..", "", "dotfiles", "fill-00", "fill-2a", "fill-07"}));

        // Listings of endless blocks that hold nothing: each is cut at its
        // first block, with no message, and shows just its way back up.
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "fill-2a"));
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/unending/fill-2a");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", ".."}));
        DoubleClickItem(h, IDC_DIRLIST, "..");
        ASSERT_TRUE(WaitBrowserIdle(h));

        // Get All Sub Dirs ends: the directory named "" is this one again and
        // is not walked; every other one is fetched once.
        Click(h, IDC_GETALLSUBDIRS);
        ASSERT_TRUE(WaitBrowserIdle(h, "FSP Directory", 60000)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(Sorted(ListItems(h, IDC_DIRLIST)),
                  Sorted({".", "..", "", "dotfiles ->", "fill-00 ->", "fill-2a ->", "fill-07 ->"}));
        EXPECT_EQ(debug_.Count("GetAllSubDirs: '' names a directory above it, not descending!\n"), 1u);
        EXPECT_EQ(debug_.Count("FSP_GetDir: A block without an entry, the listing is cut there!\n"), 4u);

        // Opening it shows this directory, not a copy of it beneath itself.
        const std::size_t fetched = debug_.Count("FSP_BuildDirList: Getting '/hostile/unending'\n");
        DoubleClickItem(h, IDC_DIRLIST, "");
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/unending");
        EXPECT_EQ(debug_.Count("FSP_BuildDirList: Getting '/hostile/unending'\n"), fetched);

        // Files named "." and ".." do not hide the way up.
        DoubleClickItem(h, IDC_DIRLIST, "dotfiles ->");
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/unending/dotfiles");
        EXPECT_EQ(Sorted(ListItems(h, IDC_DIRLIST)), Sorted({"sub ->", ".", ".."}));
        EXPECT_EQ(Sorted(ListItems(h, IDC_FILELIST)), Sorted({".", ".."}));
        DoubleClickItem(h, IDC_DIRLIST, "..");
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/hostile/unending");

        // An error that names position 0 for the second block ends the file.
        dlgtest::ExpectMessageBox("Unable to download 'refused-.lat'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, "refused-later");
        ASSERT_TRUE(WaitBrowserIdle(h, "FSP Directory", 20000)) << "title '" << WindowText(h) << "'";
        // Names that would start with a dot lose every leading one.
        DoubleClickItem(h, IDC_FILELIST, "..bashrc");
        ASSERT_TRUE(WaitBrowserIdle(h));
        DoubleClickItem(h, IDC_FILELIST, "*.txt");
        ASSERT_TRUE(WaitBrowserIdle(h));
        dlgtest::ExpectMessageBox("Unable to download '....'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, "....");
        ASSERT_TRUE(WaitBrowserIdle(h));
        // A file that never ends stops at its bound and is not done.
        dlgtest::ExpectMessageBox("Unable to download 'growing'.", IDOK);
        DoubleClickItem(h, IDC_FILELIST, "growing");
        ASSERT_TRUE(WaitBrowserIdle(h, "FSP Directory", 240000)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(Joined(dlgtest::PendingExpectations()), "");
        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);

    EXPECT_EQ(LocalNames(), Sorted({"bashrc", "growing", "refused-.lat", "txt"}));
    EXPECT_TRUE(Local("bashrc") == fspserve::HostileFileContent("..bashrc"));
    EXPECT_TRUE(Local("txt") == fspserve::HostileFileContent("*.txt"));
    EXPECT_TRUE(Local("refused-.lat") == fspserve::HostileFileContent("refused-later").substr(0, 768));
    const uint64_t bound = fspserve::kGrowingListed + FSP_GROWTH_ROOM;
    EXPECT_EQ(LocalSize("growing"), bound / 768 * 768);
}

}  // namespace
}  // namespace story
