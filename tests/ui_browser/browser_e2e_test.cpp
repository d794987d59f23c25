// The browser end to end: the real dialog and widgets, offscreen, against
// the in-process test server. Prompts and silent servers run on virtual time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include <QAbstractItemView>
#include <QImage>

#include "browser.h"
#include "debug_capture.h"
#include "dlghook.h"
#include "dlgqt.h"
#include "dlgtest.h"
#include "files.h"
#include "fsp.h"
#include "sockets.h"
#include "ui_fixture.h"

using testsupport::DescriptorOpen;
using testsupport::ReadFile;

namespace {

using namespace std::chrono_literals;
using fspserve::Action;
using fspserve::Entry;
using fspserve::Rule;
using uitest::ClickButton;
using uitest::ItemEnabled;
using uitest::ItemText;
using uitest::WindowText;

// Real time each wait for a silent server lasts before virtual time moves on,
// in the tests that act while it is silent: the action (from the event loop)
// lands before the next transmission, and well before a request at position
// 0 is given up after six, however loaded the machine.
constexpr uint32_t kSilentGraceMs = 250;

constexpr int kCommandIds[] = {IDC_FILELIST, IDC_DIRLIST, IDC_CLOSE,         IDC_FETCH,
                               IDC_REFRESH,  IDC_NEWSITE, IDC_GETALLSUBDIRS, IDC_ABOUT};

Rule ErrorFor(const std::string& path) {
    Rule r;
    r.match.cmd = fspserve::CC_GET_DIR;
    r.match.path = path;
    r.action = Action::Error;
    return r;
}

class BrowserTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        MakeDir("beta");
        MakeDir("Alpha");
        MakeDir("gamma");
        WriteFile("README", std::string(27, 'r'));
        WriteFile("apple.txt", "apple");
        WriteFile("Zeta", "z");
        WriteFile("pub/ls-lR", "listing");
        WriteFile("pub/src/main.c", "int main;");
        MakeDir("pub/src/deep");
        MakeDir("pub/doc");
    }

    // Number of requests with this command, any path.
    std::size_t CountCmd(uint8_t cmd) const {
        std::size_t n = 0;
        for (const auto& r : Server().Log())
            if (r.cmd == cmd) ++n;
        return n;
    }
    // Waits briefly for stray datagrams; true when none beyond `n` arrived.
    bool NoMoreRequestsThan(uint64_t n) const { return !Server().WaitForRequests(n + 1, 150ms); }

    // Opens a directory item and waits until the browser is idle again.
    void Open(const std::string& item) {
        OpenDirItem(item);
        ASSERT_TRUE(WaitIdle()) << "after opening " << item << ": " << WindowText(Browser());
    }

    struct ControlStates {
        bool commandsEnabled[std::size(kCommandIds)];
        bool cancelEnabled, promptEnabled, appendEnabled;
    };
    ControlStates Snapshot() const {
        ControlStates s{};
        for (std::size_t i = 0; i < std::size(kCommandIds); ++i)
            s.commandsEnabled[i] = ItemEnabled(Browser(), kCommandIds[i]);
        s.cancelEnabled = ItemEnabled(Browser(), IDC_CANCELTRANSFER);
        s.promptEnabled = ItemEnabled(Browser(), IDC_PROMPT);
        s.appendEnabled = ItemEnabled(Browser(), IDC_APPEND);
        return s;
    }
    static void ExpectBusy(const ControlStates& s, const std::string& where) {
        for (std::size_t i = 0; i < std::size(kCommandIds); ++i)
            EXPECT_FALSE(s.commandsEnabled[i]) << where << ": control " << kCommandIds[i] << " enabled";
        EXPECT_TRUE(s.cancelEnabled) << where;
        EXPECT_TRUE(s.promptEnabled && s.appendEnabled) << where << ": check boxes must stay enabled";
    }
    static void ExpectIdle(const ControlStates& s, const std::string& where) {
        for (std::size_t i = 0; i < std::size(kCommandIds); ++i)
            EXPECT_TRUE(s.commandsEnabled[i]) << where << ": control " << kCommandIds[i] << " disabled";
        EXPECT_FALSE(s.cancelEnabled) << where;
        EXPECT_TRUE(s.promptEnabled && s.appendEnabled) << where;
    }
};

// ---------------------------------------------------------------------------
// Connecting and the root

TEST_F(BrowserTest, ConnectShowsTheRootSortedWithServerLineAndFilesFocused) {
    HWND h = OpenBrowser();
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "Alpha", "beta", "gamma", "pub"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"apple.txt", "README", "Zeta"}));
    EXPECT_EQ(ItemText(h, IDC_SERVER), "127.0.0.1\tPort: " + std::to_string(Server().Port()));
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    EXPECT_EQ(WindowText(h), "FSP Directory");
    EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_FILELIST));
    EXPECT_EQ(BrowserState().nLastList, IDC_FILELIST);
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_APPEND), BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(h, IDC_PROMPT), BST_UNCHECKED);
    ExpectIdle(Snapshot(), "after the root fetch");
    // One listing exchange: the request and the goodbye.
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 1u);
    EXPECT_EQ(CountCmd(fspserve::CC_BYE), 1u);
    // Nothing selected after a display.
    EXPECT_EQ(SendDlgItemMessage(h, IDC_DIRLIST, LB_GETCURSEL, 0, 0), LB_ERR);
}

TEST_F(BrowserTest, ServerLineShowsTheSiteNameWhenThereIsOne) {
    DlgSetProfileFolderName(szConfigFolder);
    std::filesystem::create_directories(Config() / szConfigFolder);
    std::ofstream(Config() / szConfigFolder / "KELDAR.INI")
        << "[Host List]\nMy Site=\n[My Site]\nHostIP=127.0.0.1\nPort=" << Server().Port() << "\n";
    HWND h = OpenBrowserAtFirstSite();
    EXPECT_EQ(ItemText(h, IDC_SERVER), "My Site\tPort: " + std::to_string(Server().Port()));
}

TEST_F(BrowserTest, CancelledHostDialogLeavesAnEmptyBrowserThatCanConnectLater) {
    DebugCapture debug;
    HWND h = CreateBrowser(false);
    ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 1; }));
    dlgtest::Pump();
    EXPECT_EQ(WindowText(h), "Dir list");
    EXPECT_TRUE(Dirs().empty());
    EXPECT_TRUE(Files().empty());
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_FALSE(dlgtest::PendingQuit());

    // Refresh without a connection: no request can be sent, so no time-out
    // prompt, straight to the failure.
    dlgtest::ExpectMessageBox("Unable to get root directory", IDOK);
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Requests(), 0u);
    EXPECT_TRUE(debug.Has("FSP_BuildDirList: Unable to get dir list from host!\n"));

    AnswerHostDialogWithServer();
    ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(
        WaitFor([this] { return BrowserState().dlpRoot && BrowserState().dlpCurrent == BrowserState().dlpRoot; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Dirs().size(), 6u);
}

TEST_F(BrowserTest, CancellingTheHostDialogLaterChangesNothing) {
    HWND h = OpenBrowser();
    Open("pub");
    const SOCKET s = BrowserState().sHost;
    DIR_LIST_PTR root = BrowserState().dlpRoot, cur = BrowserState().dlpCurrent;
    const auto dirs = Dirs();
    const uint64_t before = Requests();
    CancelHostDialog();
    ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(WaitFor([this] { return ActionsRun() == 2; }));
    dlgtest::Pump();
    EXPECT_EQ(BrowserState().sHost, s);
    EXPECT_EQ(BrowserState().dlpRoot, root);
    EXPECT_EQ(BrowserState().dlpCurrent, cur);
    EXPECT_EQ(Dirs(), dirs);
    EXPECT_TRUE(NoMoreRequestsThan(before));
}

TEST_F(BrowserTest, NewSiteDiscardsTheOldTreeAndConnectsAgain) {
    HWND h = OpenBrowser();
    Open("pub");
    ASSERT_NE(BrowserState().dlpRoot, nullptr);
    AnswerHostDialogWithServer();
    ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(
        WaitFor([this] { return BrowserState().dlpRoot && BrowserState().dlpCurrent == BrowserState().dlpRoot; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    // The new tree knows nothing of /pub.
    const auto dirs = Dirs();
    EXPECT_NE(std::find(dirs.begin(), dirs.end(), "pub"), dirs.end());
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 2u);
}

TEST_F(BrowserTest, FailedConnectionSaysSoAndEndsTheProgram) {
    // A host name that cannot be resolved.
    struct FailingLookup final : NetBlockingHook {
        int32_t Wait(SOCKET s, uint32_t t) override { return DlgGetBlockingHook().Wait(s, t); }
        bool Lookup(const char*, in_addr*) override { return false; }
        void Cancel() override { DlgGetBlockingHook().Cancel(); }
    } hook;
    ScopedBlockingHook scope(&hook);
    dlgtest::ExpectMessageBox("Unable to connect", IDOK);
    AnswerHostDialog("no-such-host.invalid", 21);
    HWND h = CreateDialogParam(DlgGetInstance(), IDD_BROWSER, nullptr, InteractDlgProc,
                               reinterpret_cast<LPARAM>(&BrowserState()));
    ASSERT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }));
    EXPECT_EQ(*dlgtest::PendingQuit(), 0);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_EQ(dlgtest::Boxes()[0].owner, h);
    EXPECT_EQ(dlgtest::Boxes()[0].caption, "Keldar");
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_OK | MB_ICONEXCLAMATION});
    DestroyWindow(h);
}

TEST_F(BrowserTest, ClosingWhileIdleEndsTheProgram) {
    HWND h = OpenBrowser();
    const int fd = BrowserState().sHost;
    uitest::CloseWindowFrame(h);
    ASSERT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }));
    EXPECT_EQ(*dlgtest::PendingQuit(), 0);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_FALSE(DescriptorOpen(fd));
    EXPECT_TRUE(dlgtest::Boxes().empty());
}

TEST_F(BrowserTest, MinimisedBrowserPaintsTheIcon) {
    HWND h = OpenBrowser();
    QImage normal = DlgRenderWindow(h);
    ShowWindow(h, SW_MINIMIZE);
    dlgtest::Pump();
    ASSERT_TRUE(IsIconic(h));
    QImage iconic = DlgRenderWindow(h);
    ASSERT_FALSE(iconic.isNull());
    // The icon lands at (2, 2): that corner differs from the normal frame.
    bool differs = false;
    for (int y = 2; y < 18 && !differs; ++y)
        for (int x = 2; x < 18 && !differs; ++x) differs = iconic.pixel(x, y) != normal.pixel(x, y);
    EXPECT_TRUE(differs);
    ShowWindow(h, SW_RESTORE);
}

// ---------------------------------------------------------------------------
// Moving through the tree

TEST_F(BrowserTest, DirectoryIsFetchedOnceThenKeptAndDotDotCostsNothing) {
    Server().SetVirtualDir("/pub", {{"src", 777, 0, fspserve::RDTYPE_DIR},
                                    {"doc", 778, 0, fspserve::RDTYPE_DIR},
                                    {"ls-lR", 7, 0, fspserve::RDTYPE_FILE}});
    Server().SetVirtualDir("/pub/src", {{"main.c", 9, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    Open("pub");
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "pub"), 1u);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src"}));
    EXPECT_EQ(Files(), (std::vector<std::string>{"ls-lR"}));
    EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_DIRLIST));

    Open("src");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub/src");
    // The Information box before going up.
    SelectFileItem("main.c");
    dlgtest::Pump();
    ASSERT_EQ(ItemText(h, IDC_FILENAME), "main.c");
    const std::string details = ItemText(h, IDC_FILEDETAILS);
    ASSERT_FALSE(details.empty());

    const uint64_t before = Requests();
    // The double-click's first click shows "..": 512 bytes.
    OpenDirItem("..");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src ->"}));
    // The directory just left is selected, without updating the Information
    // box to it (777 bytes); the display empties the File Name line only.
    EXPECT_EQ(SendDlgItemMessage(h, IDC_DIRLIST, LB_GETCURSEL, 0, 0), uitest::FindItem(h, IDC_DIRLIST, "src ->"));
    EXPECT_EQ(ItemText(h, IDC_FILEDETAILS).substr(0, 9), "512      ");
    EXPECT_NE(ItemText(h, IDC_FILEDETAILS), details);
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "");

    OpenDirItem("..");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    EXPECT_NE(uitest::FindItem(h, IDC_DIRLIST, "pub ->"), -1);
    // Reopening fetched directories sends nothing either.
    OpenDirItem("pub ->");
    dlgtest::Pump();
    OpenDirItem("src ->");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub/src");
    EXPECT_EQ(WindowText(h), "FSP Directory");
    EXPECT_TRUE(NoMoreRequestsThan(before));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "pub/src"), 1u);
}

TEST_F(BrowserTest, DotRefreshesAndDotDotAtTheRootDoesNothing) {
    DebugCapture debug;
    HWND h = OpenBrowser();
    const uint64_t before = Requests();
    OpenDirItem("..");
    dlgtest::Pump();
    EXPECT_TRUE(debug.Has("INTERACT_DLG: No parent!\n"));
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    EXPECT_TRUE(NoMoreRequestsThan(before));

    Open("pub");
    OpenDirItem(".");
    ASSERT_TRUE(WaitFor([this] { return CountRequests(fspserve::CC_GET_DIR, "pub") == 2; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
}

TEST_F(BrowserTest, RefreshAtTheRootDropsEveryMark) {
    HWND h = OpenBrowser();
    Open("pub");
    Open("src");
    Open("..");
    Open("..");
    ASSERT_NE(uitest::FindItem(h, IDC_DIRLIST, "pub ->"), -1);
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(
        WaitFor([this] { return BrowserState().dlpRoot && BrowserState().dlpCurrent == BrowserState().dlpRoot; }));
    ASSERT_TRUE(WaitIdle());
    for (const auto& d : Dirs()) EXPECT_EQ(d.find(" ->"), std::string::npos) << d;
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 2u);
    EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_FILELIST));
    // pub must be fetched again now.
    Open("pub");
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "pub"), 2u);
}

TEST_F(BrowserTest, RefreshBelowTheRootRefetchesOnlyTheCurrentDirectory) {
    HWND h = OpenBrowser();
    Open("pub");
    Open("src");
    Open("..");
    ASSERT_NE(uitest::FindItem(h, IDC_DIRLIST, "src ->"), -1);
    const uint64_t rootFetches = CountRequests(fspserve::CC_GET_DIR, "");
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(WaitFor([this] { return CountRequests(fspserve::CC_GET_DIR, "pub") == 2; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src"}));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), rootFetches);
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "pub/src"), 1u);
    Open("..");
    EXPECT_NE(uitest::FindItem(h, IDC_DIRLIST, "pub ->"), -1);
}

TEST_F(BrowserTest, InformationBoxShowsSizeAndLocalTime) {
    const uint32_t when = 1000000000;
    Server().SetVirtualDir("/", {{"small", 27, when, fspserve::RDTYPE_FILE},
                                 {"huge", 0xFFFFFFFFu, when, fspserve::RDTYPE_FILE},
                                 {"Twin", 1, when, fspserve::RDTYPE_FILE},
                                 {"twin", 2, when, fspserve::RDTYPE_FILE},
                                 {"sub", 512, when, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    std::time_t t = when;
    std::string ct = std::ctime(&t);
    ct.pop_back();  // the line feed

    SelectFileItem("small");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "small");
    EXPECT_EQ(ItemText(h, IDC_FILEDETAILS), "27       " + ct);
    SelectFileItem("huge");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILEDETAILS), "4294967295 " + ct);  // unsigned, as listed
    // Both twins are listed; each shows itself.
    ASSERT_NE(uitest::FindItem(h, IDC_FILELIST, "Twin"), -1);
    ASSERT_NE(uitest::FindItem(h, IDC_FILELIST, "twin"), -1);
    SelectFileItem("twin");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "twin");
    EXPECT_EQ(ItemText(h, IDC_FILEDETAILS), "2        " + ct);
    SelectFileItem("Twin");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "Twin");
    SelectDirItem("sub");
    dlgtest::Pump();
    EXPECT_EQ(ItemText(h, IDC_FILENAME), "sub");
    EXPECT_EQ(ItemText(h, IDC_FILEDETAILS), "512      " + ct);
}

TEST_F(BrowserTest, NamesWithAnyBytesAreListedShownAndOpened) {
    const std::string utf8 = "caf\xC3\xA9";
    const std::string latin = "bad\xFF\xFEname";
    Server().SetVirtualDir("/", {{utf8, 512, 0, fspserve::RDTYPE_DIR},
                                 {latin, 512, 0, fspserve::RDTYPE_DIR},
                                 {"tab\there", 3, 0, fspserve::RDTYPE_FILE}});
    Server().SetVirtualDir("/" + latin, {{"inner", 1, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    ASSERT_NE(uitest::FindItem(h, IDC_DIRLIST, utf8), -1);
    ASSERT_NE(uitest::FindItem(h, IDC_DIRLIST, latin), -1);
    ASSERT_NE(uitest::FindItem(h, IDC_FILELIST, "tab\there"), -1);

    auto* view = qobject_cast<QAbstractItemView*>(DlgItemWidget(h, IDC_DIRLIST));
    ASSERT_NE(view, nullptr);
    const auto shown = [view](int row) { return view->model()->data(view->model()->index(row, 0)).toString(); };
    EXPECT_EQ(shown(uitest::FindItem(h, IDC_DIRLIST, utf8)), QString::fromUtf8("caf\xC3\xA9"));
    const QString bad = shown(uitest::FindItem(h, IDC_DIRLIST, latin));
    EXPECT_TRUE(bad.startsWith("bad")) << bad.toStdString();
    EXPECT_TRUE(bad.endsWith("name")) << bad.toStdString();
    EXPECT_EQ(bad.size(), 9);  // one character for each invalid byte
    // A control character shows as its escape; the item is the name as listed.
    auto* files = qobject_cast<QAbstractItemView*>(DlgItemWidget(h, IDC_FILELIST));
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->model()->data(files->model()->index(uitest::FindItem(h, IDC_FILELIST, "tab\there"), 0)).toString(),
              QStringLiteral("tab\\there"));

    // Titles and the Information box read the name as the list does: the
    // bytes that are not UTF-8 as Latin-1 characters, written in UTF-8.
    const std::string latinShown = "bad\xC3\xBF\xC3\xBEname";
    std::string titleDuring;
    OnEveryWait([&] { titleDuring = titleDuring.empty() ? WindowText(h) : titleDuring; });
    Open(latin);
    EXPECT_EQ(titleDuring, "Fetching '/" + latinShown + "'...");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/" + latinShown);
    EXPECT_EQ(Files(), (std::vector<std::string>{"inner"}));
    Open("..");
    EXPECT_NE(uitest::FindItem(h, IDC_DIRLIST, latin + " ->"), -1);
    EXPECT_EQ(SendDlgItemMessage(h, IDC_DIRLIST, LB_GETCURSEL, 0, 0), uitest::FindItem(h, IDC_DIRLIST, latin + " ->"));
}

TEST_F(BrowserTest, LongPathsAreShortenedInTitlesAndMessages) {
    // Five levels of 100-character names: a path of 505 characters.
    std::string path;
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) {
        names.push_back(std::string(99, static_cast<char>('a' + i)) + "\xC3\xA9");  // ends in a two-byte character
        Server().SetVirtualDir(path.empty() ? "/" : path, {{names.back(), 512, 0, fspserve::RDTYPE_DIR}});
        path += "/" + names.back();
    }
    Server().AddRule(ErrorFor(path.substr(1)));
    HWND h = OpenBrowser();
    for (int i = 0; i < 4; ++i) Open(names[static_cast<std::size_t>(i)]);

    std::string titleDuring;
    OnEveryWait([&] { titleDuring = titleDuring.empty() ? WindowText(h) : titleDuring; });
    // The box's exact text is the shortening's own business: take it from the record.
    std::vector<std::string> unexpected;
    dlgtest::SetFailureHandler([&](const std::string& what) { unexpected.push_back(what); });
    OpenDirItem(names[4]);
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_EQ(unexpected.size(), 1u);
    const std::string boxText = dlgtest::Boxes()[0].text;
    EXPECT_EQ(dlgtest::Boxes()[0].type, UINT{MB_OK | MB_ICONEXCLAMATION});

    const auto checkShort = [](const std::string& s, const std::string& head, const std::string& tail) {
        EXPECT_LE(s.size(), 399u) << s;
        EXPECT_EQ(s.rfind(head, 0), 0u) << s;
        EXPECT_TRUE(s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) << s;
        EXPECT_NE(s.find("..."), std::string::npos) << s;
        EXPECT_TRUE(QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUtf8() ==
                    QByteArray(s.data(), static_cast<qsizetype>(s.size())))
            << "cut inside a character: " << s;
    };
    checkShort(titleDuring, "Fetching '/aaaa", "eeee\xC3\xA9'...");
    checkShort(boxText, "Error receiving directory '/aaaa", "eeee\xC3\xA9'");
    EXPECT_EQ(WindowText(h), "FSP Directory");
}

// ---------------------------------------------------------------------------
// Silent servers, prompts and Cancel

TEST_F(BrowserTest, SilentServerAtTheRootAsksRetryOrCancel) {
    NetVirtualTimeHook& vt = UseVirtualTime();
    Server().SetSilent(true);
    const std::string prompt = "A timeout has occured whilst receiving the directory";
    dlgtest::ExpectMessageBox(prompt, IDRETRY);
    dlgtest::ExpectMessageBox(prompt, IDCANCEL);
    dlgtest::ExpectMessageBox("Unable to get root directory", IDOK);
    HWND h = CreateBrowser(true);
    ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 3; }, 20000));
    ASSERT_TRUE(WaitIdle());
    // Nine transmissions for each try: the first, and the one Retry asked for.
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 18u);
    EXPECT_GE(vt.NowMs(), 2u * 16000u);
    const auto& boxes = dlgtest::Boxes();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(boxes[static_cast<std::size_t>(i)].owner, nullptr);
        EXPECT_EQ(boxes[static_cast<std::size_t>(i)].caption, "Keldar");
        EXPECT_EQ(boxes[static_cast<std::size_t>(i)].type, UINT{MB_RETRYCANCEL | MB_ICONSTOP});
    }
    EXPECT_EQ(boxes[2].owner, h);
    EXPECT_EQ(BrowserState().dlpRoot, nullptr);
    ExpectIdle(Snapshot(), "after the failed root fetch");

    // Usable afterwards: Refresh fetches the root once the server answers.
    Server().SetSilent(false);
    ClickButton(h, IDC_REFRESH);
    ASSERT_TRUE(
        WaitFor([this] { return BrowserState().dlpRoot && BrowserState().dlpCurrent == BrowserState().dlpRoot; }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Dirs().size(), 6u);
}

TEST_F(BrowserTest, SilentServerAtASubdirectoryNamesItsFullPath) {
    HWND h = OpenBrowser();
    Open("pub");
    UseVirtualTime();
    Server().SetSilent(true);
    dlgtest::ExpectMessageBox("A timeout has occured whilst receiving the directory", IDCANCEL);
    dlgtest::ExpectMessageBox("Error receiving directory '/pub/src'", IDOK);
    OpenDirItem("src");
    ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 2; }, 20000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src"}));
    ExpectIdle(Snapshot(), "after the failed fetch");

    Server().SetSilent(false);
    Open("src");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub/src");
}

// Cancel Transfer while a listing request is unanswered: at the first
// request (still in its schedule) or in the middle of a long listing (where
// the exchange never gives up). The wait ends at once, without a prompt.
struct CancelCase {
    const char* name;
    uint64_t repliesBeforeSilence;  // 0: silent from the first request
};

class CancelWhileUnanswered : public BrowserTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelWhileUnanswered, EndsTheFetchAtOnceAndKeepsCancelSet) {
    std::vector<Entry> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"entry-with-a-long-name-" + std::to_string(i), 1, 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/big", many);
    Server().SetVirtualDir("/", {{"big", 512, 0, fspserve::RDTYPE_DIR}, {"pub", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    NetVirtualTimeHook& vt = UseVirtualTime(kSilentGraceMs);
    const uint64_t n = GetParam().repliesBeforeSilence;
    if (n == 0)
        Server().SetSilent(true);
    else
        Server().SilenceAfterReplies(n);

    const uint64_t start = Requests();
    uint64_t atCancel = 0;
    uint64_t vtAtCancel = 0;
    // Cancel after the unanswered request has gone out twice.
    DuringWait([&] { return Requests() >= start + n + 2; },
               [&] {
                   atCancel = Requests();
                   vtAtCancel = vt.NowMs();
                   ClickButton(h, IDC_CANCELTRANSFER);
               });
    dlgtest::ExpectMessageBox("Error receiving directory '/big'", IDOK);
    OpenDirItem("big");
    ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 1; }, 20000));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ActionsRun(), 2);  // the host dialog's answer and the cancel
    // No prompt (the script would have flagged it), no goodbye, nothing more.
    EXPECT_TRUE(NoMoreRequestsThan(atCancel));
    EXPECT_EQ(vt.NowMs(), vtAtCancel) << "a wait ran on after the cancel";
    EXPECT_EQ(BrowserState().bCancel, 1);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    ExpectIdle(Snapshot(), "after the cancel");

    // The next fetch clears it.
    Server().SetSilent(false);
    Open("pub");
    EXPECT_EQ(BrowserState().bCancel, 0);
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
}

INSTANTIATE_TEST_SUITE_P(Positions, CancelWhileUnanswered,
                         ::testing::Values(CancelCase{"FirstRequest", 0}, CancelCase{"MidListing", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply that arrives after its wait was cancelled must not be taken for the
// answer to the next request.
TEST_F(BrowserTest, LateReplyAfterCancelIsNotTakenForTheNextDirectory) {
    Server().SetVirtualDir("/", {{"slow", 512, 0, fspserve::RDTYPE_DIR}, {"pub", 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/slow", {{"from-slow", 1, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    // The request for /slow is held until Cancel; its late reply is let go
    // while the request for /pub (held as well) waits, and lands first.
    WhenHeld(
        fspserve::CC_GET_DIR, "slow", 0, [h] { ClickButton(h, IDC_CANCELTRANSFER); }, false);
    dlgtest::ExpectMessageBox("Error receiving directory '/slow'", IDOK);
    Open("slow");
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    WhenHeld(fspserve::CC_GET_DIR, "pub", 0, [] {});
    Open("pub");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/pub");
    EXPECT_EQ(Files(), (std::vector<std::string>{"ls-lR"}));
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "doc", "src"}));
}

// The controls are disabled during every fetch and enabled after it, however it ends.
enum class Ending { Success, ServerError, Cancel, TimeOut, RootRefresh };

std::string EndingName(const ::testing::TestParamInfo<Ending>& info) {
    static const char* const names[] = {"Success", "ServerError", "Cancel", "TimeOut", "RootRefresh"};
    return names[static_cast<int>(info.param)];
}

class ControlsAroundFetches : public BrowserTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(ControlsAroundFetches, DisabledDuringAndEnabledAfter) {
    HWND h = OpenBrowser();
    std::optional<ControlStates> during;
    switch (GetParam()) {
        case Ending::Success:
        case Ending::RootRefresh: break;
        case Ending::ServerError:
            Server().AddRule(ErrorFor("pub"));
            dlgtest::ExpectMessageBox("Error receiving directory '/pub'", IDOK);
            break;
        case Ending::Cancel:
            UseVirtualTime(kSilentGraceMs);
            Server().SetSilent(true);
            DuringWait([] { return true; }, [h] { ClickButton(h, IDC_CANCELTRANSFER); });
            dlgtest::ExpectMessageBox("Error receiving directory '/pub'", IDOK);
            break;
        case Ending::TimeOut:
            UseVirtualTime();
            Server().SetSilent(true);
            dlgtest::ExpectMessageBox("A timeout has occured whilst receiving the directory", IDCANCEL);
            dlgtest::ExpectMessageBox("Error receiving directory '/pub'", IDOK);
            break;
    }
    OnEveryWait([&] {
        if (!during) during = Snapshot();
    });
    if (GetParam() == Ending::RootRefresh)
        ClickButton(h, IDC_REFRESH);
    else
        OpenDirItem("pub");
    ASSERT_TRUE(WaitFor([&] { return during.has_value(); }, 20000));
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    ExpectBusy(*during, "during the fetch");
    ExpectIdle(Snapshot(), "after the fetch");
    if (GetParam() == Ending::Cancel) {
        EXPECT_EQ(ActionsRun(), 2);  // the host dialog's answer and the cancel
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ControlsAroundFetches,
                         ::testing::Values(Ending::Success, Ending::ServerError, Ending::Cancel, Ending::TimeOut,
                                           Ending::RootRefresh),
                         EndingName);

// ---------------------------------------------------------------------------
// Commands that arrive nested inside a wait the disabled buttons do not cover

// A name lookup that takes as long as the test wants, handling events all the while.
class HeldLookup final : public NetBlockingHook {
public:
    HeldLookup() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}
    ~HeldLookup() override { ::close(fd_); }
    int32_t Wait(SOCKET s, uint32_t t) override { return DlgGetBlockingHook().Wait(s, t); }
    bool Lookup(const char*, in_addr* addr) override {
        looking_ = true;
        cancelled_ = false;
        while (!released_ && !cancelled_) DlgGetBlockingHook().Wait(fd_, 10);
        looking_ = false;
        if (cancelled_) return false;
        addr->s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    void Cancel() override {
        cancelled_ = true;
        DlgGetBlockingHook().Cancel();
    }
    bool Looking() const { return looking_; }
    void Release() { released_ = true; }

private:
    int fd_;
    bool looking_ = false, released_ = false, cancelled_ = false;
};

TEST_F(BrowserTest, CommandsDuringTheNameLookupNeverStartASecondExchange) {
    HeldLookup hook;
    ScopedBlockingHook scope(&hook);
    HWND h = OpenBrowser();  // dotted address: no lookup
    Open("pub");
    ASSERT_EQ(BrowserState().nLastList, IDC_DIRLIST);
    const uint64_t before = Requests();

    std::optional<ControlStates> during;
    int dialogsDuring = 0;
    DuringWait([&] { return hook.Looking(); },
               [&] {
                   during = Snapshot();
                   ClickButton(h, IDC_REFRESH);
                   ClickButton(h, IDC_NEWSITE);
                   ClickButton(h, IDC_GETALLSUBDIRS);
                   ClickButton(h, IDC_ABOUT);
                   ClickButton(h, IDC_FETCH);  // the Directories list had the focus: posts its double-click
                   dlgtest::Pump();
                   dialogsDuring = static_cast<int>(dlgtest::OpenDialogs().size());
                   EXPECT_EQ(Requests(), before) << "a request went out during the lookup";
                   hook.Release();
               });
    AnswerHostDialog("fsp.example", Server().Port());
    ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(
        WaitFor([this] { return BrowserState().dlpRoot && BrowserState().dlpCurrent == BrowserState().dlpRoot; }));
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(during.has_value());
    // Part of the connection attempt: the controls stay enabled.
    ExpectIdle(*during, "during the name lookup");
    // Only the browser was open: no About box, no second host dialog.
    EXPECT_EQ(dialogsDuring, 1);
    // One root fetch for the new connection, nothing else.
    EXPECT_TRUE(NoMoreRequestsThan(before + 2));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 2u);
    dlgtest::Pump();
    EXPECT_EQ(dlgtest::OpenDialogs().size(), 1u);
}

TEST_F(BrowserTest, ClosingDuringTheNameLookupEndsQuietly) {
    HeldLookup hook;
    ScopedBlockingHook scope(&hook);
    HWND h = OpenBrowser();
    DuringWait([&] { return hook.Looking(); }, [&] { uitest::CloseWindowFrame(h); });
    AnswerHostDialog("fsp.example", Server().Port());
    const uint64_t before = Requests();
    ClickButton(h, IDC_NEWSITE);
    ASSERT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }));
    EXPECT_EQ(*dlgtest::PendingQuit(), 0);
    EXPECT_FALSE(IsWindowVisible(h));
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
    EXPECT_TRUE(NoMoreRequestsThan(before));
}

// Closing the window while a directory fetch waits on the network.
struct CloseCase {
    const char* name;
    bool root;                      // the root fetch (Refresh) rather than a subdirectory
    uint64_t repliesBeforeSilence;  // 0: silent from the first request
};

class CloseWhileFetching : public BrowserTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileFetching, EndsWithoutPromptsOrDatagramsAndClosesTheSocketLast) {
    std::vector<Entry> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({"entry-with-a-long-name-" + std::to_string(i), 1, 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/big", many);
    Server().SetVirtualDir("/", {{"big", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    NetVirtualTimeHook& vt = UseVirtualTime(kSilentGraceMs);
    const CloseCase c = GetParam();
    if (c.repliesBeforeSilence == 0)
        Server().SetSilent(true);
    else
        Server().SilenceAfterReplies(c.repliesBeforeSilence);

    const uint64_t start = Requests();
    const int fd = BrowserState().sHost;
    uint64_t atClose = 0, vtAtClose = 0;
    bool socketOpenAfterClose = false, hiddenAtOnce = false;
    DuringWait([&] { return Requests() >= start + c.repliesBeforeSilence + 2; },
               [&] {
                   atClose = Requests();
                   vtAtClose = vt.NowMs();
                   uitest::CloseWindowFrame(h);
                   // The retrieval still holds the socket: it stays open until it has unwound.
                   socketOpenAfterClose = DescriptorOpen(fd) && BrowserState().sHost == fd;
                   hiddenAtOnce = !IsWindowVisible(h);
               });
    if (c.root)
        ClickButton(h, IDC_REFRESH);
    else
        OpenDirItem("big");
    ASSERT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }, 20000));
    EXPECT_EQ(*dlgtest::PendingQuit(), 0);
    EXPECT_EQ(ActionsRun(), 2);  // the host dialog's answer and the close
    EXPECT_TRUE(socketOpenAfterClose);
    EXPECT_TRUE(hiddenAtOnce);
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_FALSE(DescriptorOpen(fd));
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
    EXPECT_EQ(vt.NowMs(), vtAtClose) << "a wait ran on after the close";
    EXPECT_TRUE(NoMoreRequestsThan(atClose));
    // Later commands find a closed browser and do nothing.
    PostMessage(h, WM_COMMAND, MAKEWPARAM(IDC_REFRESH, BN_CLICKED), 0);
    PostMessage(h, UM_NEWSITE, 0, 0);
    dlgtest::Pump();
    EXPECT_TRUE(dlgtest::OpenDialogs().size() == 1);
    EXPECT_TRUE(NoMoreRequestsThan(atClose));
}

INSTANTIATE_TEST_SUITE_P(Fetches, CloseWhileFetching,
                         ::testing::Values(CloseCase{"RootFirstRequest", true, 0},
                                           CloseCase{"SubdirFirstRequest", false, 0},
                                           CloseCase{"SubdirMidListing", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BrowserTest, ClosingDuringAFileTransferKeepsEveryBlockWritten) {
    Server().SetVirtualFile("/data.bin", std::string(5000, 'x'));
    Server().SetVirtualDir("/", {{"data.bin", 5000, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    NetVirtualTimeHook& vt = UseVirtualTime(kSilentGraceMs);
    Server().SilenceAfterReplies(2);  // two blocks of 768 arrive, then silence
    const uint64_t start = Requests();
    uint64_t atClose = 0, vtAtClose = 0;
    DuringWait([&] { return Requests() >= start + 4; },
               [&] {
                   atClose = Requests();
                   vtAtClose = vt.NowMs();
                   uitest::CloseWindowFrame(h);
               });
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "data.bin"));
    ASSERT_TRUE(WaitFor([] { return dlgtest::PendingQuit().has_value(); }, 20000));
    EXPECT_EQ(BrowserState().sHost, INVALID_SOCKET);
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
    EXPECT_EQ(vt.NowMs(), vtAtClose);
    EXPECT_TRUE(NoMoreRequestsThan(atClose));
    // The blocks written stay, so the download can be resumed.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::file_size(Downloads() / "data.bin", ec), 1536u) << ec.message();
}

// ---------------------------------------------------------------------------
// Get All Sub Dirs

// A directory that contains itself (through a link) is walked as deep as a
// request can name, whatever its name: the shortest name makes the deepest
// walk, and it still ends.
class LinkLoopWalk : public BrowserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LinkLoopWalk, StopsWherePathsNoLongerFit) {
    const std::string name = GetParam();
    DebugCapture debug;
    MakeDir("a");
    WriteFile("a/file", "f");
    Server().SetLink("/a/" + name, "/a");
    Server().SetVirtualDir("/", {{"a", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    ClickButton(h, IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle("FSP Directory", 120000));
    EXPECT_TRUE(dlgtest::Boxes().empty());
    std::size_t longest = 0, fetches = 0;
    for (const auto& r : Server().Log())
        if (r.cmd == fspserve::CC_GET_DIR) {
            longest = std::max(longest, r.path.size());
            ++fetches;
        }
    // Every request fitted (path, NUL and the two-byte size in 768 bytes), and
    // the walk went as deep as that allows.
    const std::size_t step = 1 + name.size();
    EXPECT_LE(longest + 1 + 2, 768u);
    EXPECT_GT(longest + step + 1 + 2, 768u);
    EXPECT_GT(fetches, 700 / step);
    EXPECT_EQ(debug.Count("GetAllSubDirs: Path of '" + name + "' is too long for a request, not descending!\n"), 1u);
    EXPECT_EQ(Dirs(), (std::vector<std::string>{".", "..", "a ->"}));
    EXPECT_EQ(GetFocus(), GetDlgItem(h, IDC_DIRLIST));
}

INSTANTIATE_TEST_SUITE_P(Names, LinkLoopWalk, ::testing::Values("loop", "a"),
                         [](const auto& info) { return std::string(info.param); });

// A directory named "" is the directory that lists it (its path is that
// directory's own): the walk never descends into it, and opening it shows
// that directory instead of a copy nested beneath it. The same for one
// named "/" at the top, whose path is the root's.
TEST_F(BrowserTest, DirectoriesWhosePathDoesNotGrowAreNeitherWalkedNorNested) {
    DebugCapture debug;
    Server().SetVirtualDir(
        "/",
        {{"", 512, 0, fspserve::RDTYPE_DIR}, {"/", 512, 0, fspserve::RDTYPE_DIR}, {"a", 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/a", {{"", 512, 0, fspserve::RDTYPE_DIR}, {"b", 512, 0, fspserve::RDTYPE_DIR}});
    Server().SetVirtualDir("/a/b", {{"in-b", 1, 0, fspserve::RDTYPE_FILE}});
    HWND h = OpenBrowser();
    ClickButton(h, IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), 1u);  // the root, when it was opened
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "a"), 1u);
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "a/b"), 1u);
    EXPECT_EQ(debug.Count("GetAllSubDirs: '' names a directory above it, not descending!\n"), 2u);
    EXPECT_EQ(debug.Count("GetAllSubDirs: '/' names a directory above it, not descending!\n"), 1u);
    EXPECT_EQ(Dirs(), (std::vector<std::string>{"", ".", "..", "/", "a ->"}));

    const uint64_t before = Requests();
    Open("");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{"", ".", "..", "/", "a ->"}));
    Open("/");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
    Open("a ->");
    Open("");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/a");
    EXPECT_EQ(Dirs(), (std::vector<std::string>{"", ".", "..", "b ->"}));
    EXPECT_TRUE(NoMoreRequestsThan(before));
    EXPECT_EQ(debug.Count("INTERACT_DLG: '' names a directory above it, not fetched!\n"), 2u);
    // Nothing hangs beneath them.
    for (DIR_LIST_PTR l : {BrowserState().dlpRoot, BrowserState().dlpCurrent})
        EXPECT_EQ(DL_GetSubDirList(DL_GetEntryPtr(l, "")), nullptr);
    // ".." still leads up from "/a".
    Open("..");
    EXPECT_EQ(ItemText(h, IDC_CURRDIR), "/");
}

TEST_F(BrowserTest, GetAllSubDirsEndsAtOnceOnCancel) {
    MakeDir("a");
    Server().SetLink("/a/loop", "/a");
    Server().SetVirtualDir("/", {{"a", 512, 0, fspserve::RDTYPE_DIR}, {"b", 512, 0, fspserve::RDTYPE_DIR}});
    HWND h = OpenBrowser();
    UseVirtualTime(kSilentGraceMs);
    // Deep in the walk the server falls silent; Cancel ends the wait and the walk.
    const uint64_t start = Requests();
    Server().SilenceAfterReplies(20);
    uint64_t atCancel = 0;
    DuringWait([&] { return Requests() >= start + 22; },
               [&] {
                   atCancel = Requests();
                   ClickButton(h, IDC_CANCELTRANSFER);
               });
    // Ten fetches (request and goodbye) are answered; the eleventh is not.
    std::string path = "/a";
    for (int i = 0; i < 10; ++i) path += "/loop";
    dlgtest::ExpectMessageBox("Error receiving directory '" + path + "'", IDOK);
    ClickButton(h, IDC_GETALLSUBDIRS);
    ASSERT_TRUE(WaitIdle("FSP Directory", 20000));
    ASSERT_EQ(dlgtest::Boxes().size(), 1u);
    EXPECT_TRUE(NoMoreRequestsThan(atCancel));
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, "b"), 0u);
    EXPECT_EQ(BrowserState().bCancel, 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// A site's block size

// A site asking for 1452-byte blocks from a server that serves at most 1024:
// the listing and the file arrive whole, the title shows the progress, and a
// partial copy is checked and continued at the server's block.
TEST_F(BrowserTest, SiteBlockSizeAgainstACappedServer) {
    Server().SetFileBlockOverride(0);  // file blocks at the size asked, capped
    Server().SetMaxBlock(1024);
    Server().SetListingBlockSize(0);  // listings at the size asked, capped
    std::vector<Entry> entries;
    for (int i = 0; i < 150; ++i) entries.push_back({"file-" + std::to_string(i), 10, 0, fspserve::RDTYPE_FILE});
    std::string data(20000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    entries.push_back({"data.bin", static_cast<uint32_t>(data.size()), 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/", entries);
    Server().SetVirtualFile("/data.bin", data);

    DlgSetProfileFolderName(szConfigFolder);
    std::filesystem::create_directories(Config() / szConfigFolder);
    std::ofstream(Config() / szConfigFolder / "KELDAR.INI")
        << "[Host List]\nFar=\n[Far]\nHostIP=127.0.0.1\nPort=" << Server().Port() << "\nBlockSize=1452\n";
    HWND h = OpenBrowserAtFirstSite();
    EXPECT_EQ(std::string(BrowserState().host.szHostName), "Far");
    EXPECT_EQ(Files().size(), entries.size());
    for (const auto& r : Server().Log()) {
        if (r.cmd == fspserve::CC_GET_DIR) {
            EXPECT_EQ(r.preferred, std::optional<uint16_t>(1452));
        }
    }

    std::vector<std::string> titles;
    OnEveryWait([&] {
        const std::string t = WindowText(h);
        if (titles.empty() || titles.back() != t) titles.push_back(t);
    });
    Server().ClearLog();
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "data.bin"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
    EXPECT_TRUE(ReadFile(Downloads() / "data.bin") == data);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "'data.bin'  51% (10K) 1/1"), titles.end());
    std::size_t blocks = 0;
    for (const auto& r : Server().Log()) {
        if (r.cmd != fspserve::CC_GET_FILE) continue;
        EXPECT_EQ(r.preferred, std::optional<uint16_t>(1452));
        EXPECT_LE(r.replyLen, 1024u);
        ++blocks;
    }
    EXPECT_EQ(blocks, 20u);  // 19 full blocks and the last one of 544 bytes

    // A copy cut short is the start of the file: continued from its end. The
    // check compares 1452 bytes at each end, each in two of the server's
    // blocks.
    std::filesystem::resize_file(Downloads() / "data.bin", 5000);
    Server().ClearLog();
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "data.bin"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
    EXPECT_TRUE(ReadFile(Downloads() / "data.bin") == data);
    std::vector<uint32_t> positions;
    for (const auto& r : Server().Log())
        if (r.cmd == fspserve::CC_GET_FILE) positions.push_back(r.pos);
    ASSERT_GE(positions.size(), 5u);
    EXPECT_EQ(std::vector<uint32_t>(positions.begin(), positions.begin() + 5),
              (std::vector<uint32_t>{0, 1024, 5000 - 1452, 5000 - 1452 + 1024, 5000}));

    // Cancel Transfer mid-file keeps the whole blocks written: the click
    // lands in the wait for the sixth block, which the server holds until then.
    std::filesystem::remove(Downloads() / "data.bin");
    Server().ClearLog();
    WhenHeld(fspserve::CC_GET_FILE, "data.bin", 5 * 1024, [h] { ClickButton(h, IDC_CANCELTRANSFER); });
    dlgtest::ExpectMessageBox("Unable to download 'data.bin'.", IDOK);
    uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "data.bin"));
    ASSERT_TRUE(WaitFor([] { return dlgtest::Boxes().size() == 1; }, 20000));
    ASSERT_TRUE(WaitIdle());
    const std::string kept = ReadFile(Downloads() / "data.bin");
    EXPECT_GE(kept.size(), 4u * 1024);
    EXPECT_EQ(kept.size(), 5u * 1024);
    EXPECT_LT(kept.size(), data.size());
    EXPECT_EQ(kept.size() % 1024, 0u);
    EXPECT_TRUE(kept == data.substr(0, kept.size()));
}

// A server that packs whole records into its blocks without fill sends
// blocks of differing lengths under its cap; a site asking for more than
// the cap still gets the whole directory, with one request per block.
TEST_F(BrowserTest, SiteBlockSizeAgainstAServerThatPacksItsListings) {
    Server().SetMaxBlock(1024);
    Server().SetListingBlockSize(0);
    Server().SetPackedListings(true);
    std::vector<Entry> entries;
    for (int i = 0; i < 122; ++i) entries.push_back({"entry-" + std::to_string(i), 10, 0, fspserve::RDTYPE_FILE});
    Server().SetVirtualDir("/", entries);
    std::vector<Entry> listed{{".", 512, 0, fspserve::RDTYPE_DIR}, {"..", 512, 0, fspserve::RDTYPE_DIR}};
    listed.insert(listed.end(), entries.begin(), entries.end());
    const auto blocks = fspserve::LayOutListing(listed, 1024, true);
    ASSERT_GT(blocks.size(), 2u);
    // A block shorter than one before it comes before the end.
    bool shorter = false;
    for (std::size_t k = 1, longest = blocks[0].size(); k + 1 < blocks.size(); ++k) {
        shorter = shorter || blocks[k].size() < longest;
        longest = std::max(longest, blocks[k].size());
    }
    ASSERT_TRUE(shorter);

    DlgSetProfileFolderName(szConfigFolder);
    std::filesystem::create_directories(Config() / szConfigFolder);
    std::ofstream(Config() / szConfigFolder / "KELDAR.INI")
        << "[Host List]\nFar=\n[Far]\nHostIP=127.0.0.1\nPort=" << Server().Port() << "\nBlockSize=1452\n";
    OpenBrowserAtFirstSite();
    EXPECT_TRUE(dlgtest::Boxes().empty());
    EXPECT_EQ(Files().size(), entries.size());
    EXPECT_NE(std::find(Files().begin(), Files().end(), entries.back().name), Files().end());
    EXPECT_EQ(CountRequests(fspserve::CC_GET_DIR, ""), blocks.size());
}

// A typed host, and a site without BlockSize, are asked for the largest
// block: against a standard server (file blocks capped at 1452, listings in
// blocks of 1024) and one allowing large packets, every request asks for
// 8192 and the file arrives whole in the server's blocks, with its progress.
TEST_F(BrowserTest, TypedHostAndPlainSiteAskForTheLargestBlock) {
    const struct {
        const char* what;
        bool site;
        std::size_t cap;
    } cases[] = {{"typed, standard server", false, 1452},
                 {"typed, large packets", false, 8192},
                 {"site without BlockSize, large packets", true, 8192}};
    std::string data(40000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 11);
    Server().SetFileBlockOverride(0);
    Server().SetVirtualDir("/", {{"data.bin", static_cast<uint32_t>(data.size()), 0, fspserve::RDTYPE_FILE}});
    Server().SetVirtualFile("/data.bin", data);
    DlgSetProfileFolderName(szConfigFolder);
    std::filesystem::create_directories(Config() / szConfigFolder);
    HWND h = nullptr;
    std::vector<std::string> titles;
    OnEveryWait([&] {
        const std::string t = h ? WindowText(h) : "";
        if (titles.empty() || titles.back() != t) titles.push_back(t);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Server().SetMaxBlock(c.cap);
        Server().ClearLog();
        if (!h) {
            ASSERT_FALSE(c.site);
            h = OpenBrowser();
        } else {
            if (c.site) {
                std::ofstream(Config() / szConfigFolder / "KELDAR.INI")
                    << "[Host List]\nNear=\n[Near]\nHostIP=127.0.0.1\nPort=" << Server().Port() << "\n";
                WhenModal("Connect to...", [](HWND d) { ClickButton(d, IDOK); });
            } else {
                AnswerHostDialogWithServer();
            }
            const int nActions = ActionsRun();
            ClickButton(h, IDC_NEWSITE);
            ASSERT_TRUE(WaitFor([&] {
                return ActionsRun() > nActions && BrowserState().dlpRoot &&
                       BrowserState().dlpCurrent == BrowserState().dlpRoot;
            }));
            ASSERT_TRUE(WaitIdle());
        }
        EXPECT_EQ(std::string(BrowserState().host.szHostName), c.site ? "Near" : "");
        titles.clear();
        uitest::DoubleClickItem(h, IDC_FILELIST, uitest::FindItem(h, IDC_FILELIST, "data.bin"));
        ASSERT_TRUE(WaitIdle());
        EXPECT_TRUE(dlgtest::Boxes().empty()) << dlgtest::Boxes()[0].text;
        EXPECT_TRUE(ReadFile(Downloads() / "data.bin") == data);
        char first[64];  // the title after the first block
        std::snprintf(first, sizeof first, "'data.bin' %3zu%% (%zuK) 1/1", c.cap * 100 / data.size(), c.cap / 1024);
        EXPECT_NE(std::find(titles.begin(), titles.end(), first), titles.end()) << first;
        std::size_t blocks = 0;
        for (const auto& r : Server().Log()) {
            if (r.cmd != fspserve::CC_GET_DIR && r.cmd != fspserve::CC_GET_FILE) continue;
            EXPECT_EQ(r.preferred, std::optional<uint16_t>(8192));
            if (r.cmd == fspserve::CC_GET_FILE) ++blocks;
        }
        EXPECT_EQ(blocks, data.size() / c.cap + 1);
        std::filesystem::remove(Downloads() / "data.bin");
    }
}
