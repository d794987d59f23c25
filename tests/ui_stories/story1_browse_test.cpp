// Story 1: with a host list of three sites the user picks the second one,
// connects, opens two levels down, goes up, and downloads three files.
#include <QTest>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

constexpr std::time_t kWhen = 1700000000;

// Consecutive equal titles show as one: the window only changes when the
// text does.
V Collapsed(const V& v) {
    V out;
    for (const auto& s : v)
        if (out.empty() || out.back() != s) out.push_back(s);
    return out;
}

// What the title shows while `local` (of `size` bytes) arrives in blocks of
// 768 bytes, as file num of `of`.
V ProgressOf(const std::string& local, uint64_t size, unsigned num, unsigned of) {
    V v{ProgressTitle(local, 0, size, num, of)};
    for (uint64_t pos = 768; pos < size; pos += 768) v.push_back(ProgressTitle(local, pos, size, num, of));
    if (size) v.push_back(ProgressTitle(local, size, size, num, of));
    return v;
}

TEST_F(StoryTest, Story1HostListBrowseAndDownload) {
    Serve("README", PatternBytes(300, 1), kWhen);
    Serve("pub/index.html", PatternBytes(1536, 2), kWhen);  // two whole blocks, then an empty one
    Serve("pub/verylongfilename.txt", PatternBytes(5000, 3), kWhen);
    Serve("pub/empty.dat", "", kWhen);
    Serve("pub/notes.txt", PatternBytes(100, 4), kWhen);
    Serve("pub/src/keldar.c", PatternBytes(2222, 5), kWhen);
    ServeDir("pub/src/lib");
    ServeDir("docs");
    ASSERT_NO_FATAL_FAILURE(StartServer());
    const std::string port = std::to_string(Port());
    // In this order in the file; the dialog offers them sorted.
    WriteHostList({{"Gamma Site", "fsp.example.org", "21"},
                   {"Alpha Archive", "127.0.0.1", "2121"},
                   {"Beta Mirror", "127.0.0.1", port}});

    WhenModal("Connect to...", [&](HWND h) {
        EXPECT_EQ(ComboItems(h, IDC_SITES), (V{"Alpha Archive", "Beta Mirror", "Gamma Site"}));
        EXPECT_EQ(ComboSelection(h, IDC_SITES), "Alpha Archive");
        EXPECT_EQ(ItemText(h, IDC_HOSTADDR), "127.0.0.1");
        EXPECT_EQ(ItemText(h, IDC_HOSTPORT), "2121");
        PressKey(h, IDC_SITES, Qt::Key_Down);  // the second site
        EXPECT_EQ(ComboSelection(h, IDC_SITES), "Beta Mirror");
        EXPECT_EQ(ItemText(h, IDC_HOSTADDR), "127.0.0.1");
        EXPECT_EQ(ItemText(h, IDC_HOSTPORT), port);
        Click(h, IDOK);
    });

    HWND hBrowser = nullptr;
    V downloadTitles;
    const int rc = RunKeldar([&](HWND h) {
        hBrowser = h;
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        EXPECT_EQ(ItemText(h, IDC_SERVER), "Beta Mirror\tPort: " + port);
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", "..", "docs", "pub"}));
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"README"}));

        // Two levels down.
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "pub"));
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", "..", "src"}));
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"empty.dat", "index.html", "notes.txt", "verylongfilename.txt"}));
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, "src"));
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub/src");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", "..", "lib"}));
        EXPECT_EQ(ListItems(h, IDC_FILELIST), (V{"keldar.c"}));

        // One up: from memory, the directory left selected and marked loaded.
        const std::size_t waits = VirtualTime().Waits().size();
        ASSERT_NO_FATAL_FAILURE(DoubleClickItem(h, IDC_DIRLIST, ".."));
        ASSERT_TRUE(WaitBrowserIdle(h));
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
        EXPECT_EQ(ListItems(h, IDC_DIRLIST), (V{".", "..", "src ->"}));
        EXPECT_EQ(CaretItem(h, IDC_DIRLIST), "src ->");
        EXPECT_EQ(VirtualTime().Waits().size(), waits) << "going up asked the server";

        // A file's details, then three files selected and fetched.
        ASSERT_NO_FATAL_FAILURE(ClickItem(h, IDC_FILELIST, "verylongfilename.txt"));
        EXPECT_EQ(ItemText(h, IDC_FILENAME), "verylongfilename.txt");
        EXPECT_EQ(ItemText(h, IDC_FILEDETAILS), "5000     " + CtimeText(kWhen));
        ASSERT_NO_FATAL_FAILURE(ClickItem(h, IDC_FILELIST, "empty.dat", Qt::ControlModifier));
        ASSERT_NO_FATAL_FAILURE(ClickItem(h, IDC_FILELIST, "index.html", Qt::ControlModifier));
        EXPECT_EQ(SelectedCount(h, IDC_FILELIST), 3);

        const std::size_t before = TitleCount(h);
        Click(h, IDC_FETCH);
        ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
        const V all = Titles(h);
        downloadTitles.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        EXPECT_EQ(SelectedCount(h, IDC_FILELIST), 0) << "downloaded files stay selected";
        EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");

        Click(h, IDC_CLOSE);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(IsWindow(hBrowser) && IsWindowVisible(hBrowser));

    // The files, under their 8.3 names, byte for byte the server's.
    EXPECT_EQ(LocalNames(), (V{"empty.dat", "index.htm", "verylong.txt"}));
    EXPECT_EQ(LocalSize("empty.dat"), 0u);
    EXPECT_TRUE(Local("index.htm") == Served("pub/index.html")) << "index.htm differs";
    EXPECT_TRUE(Local("verylong.txt") == Served("pub/verylongfilename.txt")) << "verylong.txt differs";

    // What the title bar showed.
    std::string missing;
    EXPECT_TRUE(InOrder(Titles(hBrowser),
                        {"Fetching root directory...", "FSP Directory", "Fetching '/pub'...", "FSP Directory",
                         "Fetching '/pub/src'...", "FSP Directory"},
                        &missing))
        << "missing '" << missing << "' in " << Joined(Titles(hBrowser));
    V expected{"Fetching file..."};
    for (const V& part : {ProgressOf("empty.dat", 0, 1, 3), ProgressOf("index.htm", 1536, 2, 3),
                          ProgressOf("verylong.txt", 5000, 3, 3)})
        expected.insert(expected.end(), part.begin(), part.end());
    expected.push_back("FSP Directory");
    EXPECT_EQ(Joined(downloadTitles), Joined(Collapsed(expected)));
    EXPECT_TRUE(dlgtest::Boxes().empty()) << "a message box came up";
}

}  // namespace
}  // namespace story
