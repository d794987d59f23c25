// The choice of local names before each download: the outcomes by the two
// check boxes, against the test server, in a temporary current folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "browser.h"
#include "debug_capture.h"
#include "dlgtest.h"
#include "downloads_support.h"
#include "fsp.h"
#include "fspserve.h"
#include "ui_fixture.h"
#include "virtual_time_hook.h"

namespace fs = std::filesystem;

namespace {

const std::string kReadme = PatternBytes(2000, 7);

class SaveAsTest : public ::testing::Test {
protected:
    void SetUp() override {
        uitest::EnsureApplication();
        ASSERT_TRUE(server_.Start());
        server_.SetVirtualFile("/README", kReadme);
        server_.SetVirtualFile("/index.html", "<html></html>");
        list_ = DL_Create(nullptr);
        for (const char* name : {"README", "index.html", "a.txt", "verylongfilename.txt"})
            list_ = DL_AddEntry(list_, name, name == std::string("README") ? kReadme.size() : 13, 0, 0);
        // The comparisons count blocks of 768 bytes, as a site asking for them gets.
        FSP_SetBlockSize(static_cast<uint16_t>(FSP_MAX_BLOCK));
        browser_.sHost = FSP_Connect(MY_PORT, "127.0.0.1", server_.Port(), &browser_.saHost);
        ASSERT_NE(browser_.sHost, INVALID_SOCKET);
        dlgtest::BeginScript();
    }
    void TearDown() override {
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        dlgtest::EndScript();
        ResetBrowserState(browser_);
        list_ = DL_Done(list_);
    }

    // The state of the browser whose prompt this is: its connection.
    BROWSER_STATE browser_;

    DIR_ENTRY* Entry(const char* name) { return DL_GetEntryPtr(list_, name); }
    // What the prompt decided for the remote file `remote` whose name was
    // derived as `derived`: none when the file is skipped, else how it is
    // written; the rest of the decision is in file_. A file continued keeps
    // the file the comparison judged, and only such a file does.
    std::optional<FspCreate> Prompt(HWND owner, const std::string& derived, const char* remote, int16_t bPrompt,
                                    int16_t bAppend, int16_t bLongNames = 0) {
        file_ = DOWNLOAD_FILE{};
        file_.depEntry = Entry(remote);
        lstrcpy(file_.szDerived, derived.c_str());
        if (!PromptLocalFile(browser_, owner, file_, bPrompt, bAppend, bLongNames)) return std::nullopt;
        EXPECT_EQ(file_.checked.has_value(), file_.create == FspCreate::Continue);
        return file_.create;
    }
    DOWNLOAD_FILE file_;
    // Comparison requests the server saw (every one asks for position 0).
    int FileRequests() {
        int n = 0;
        for (const auto& r : server_.Log())
            if (r.cmd == fspserve::CC_GET_FILE) ++n;
        return n;
    }

    TempFolder cwd_;
    fspserve::Server server_{fspserve::Options{}};
    DIR_LIST_PTR list_ = nullptr;
};

struct NameCase {
    const char* what;
    const char* remote;   // the entry
    const char* derived;  // the name PromptLocalFile is given
    int16_t bAppend;
    std::vector<std::pair<std::string, std::string>> local;  // files present before
    std::optional<FspCreate> result;                         // none: skipped; NewOnly for a name nothing has
    const char* name;                                        // the local name afterwards
    int requests;                                            // comparison requests sent
};

const std::vector<NameCase> kNameCases = {
    {"append off, no local file", "README", "README", 0, {}, FspCreate::NewOnly, "README", 0},
    {"append off, README present", "README", "README", 0, {{"README", "x"}}, FspCreate::NewOnly, "READM000", 0},
    {"append off, README and READM000 present",
     "README",
     "README",
     0,
     {{"README", "x"}, {"READM000", "y"}},
     FspCreate::NewOnly,
     "READM001",
     0},
    {"append off, a gap in the counter is used",
     "README",
     "README",
     0,
     {{"README", "x"}, {"READM001", "y"}},
     FspCreate::NewOnly,
     "READM000",
     0},
    {"append off, index.htm present",
     "index.html",
     "index.htm",
     0,
     {{"index.htm", "x"}},
     FspCreate::NewOnly,
     "index000.htm",
     0},
    {"append off, a.txt present", "a.txt", "a.txt", 0, {{"a.txt", "x"}}, FspCreate::NewOnly, "a000.txt", 0},
    {"append off, verylong.txt present",
     "verylongfilename.txt",
     "verylong.txt",
     0,
     {{"verylong.txt", "x"}},
     FspCreate::NewOnly,
     "veryl000.txt",
     0},
    // The first 5 characters, not bytes: no character is cut.
    {"append off, a name of non-ASCII characters present",
     "a.txt",
     "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt",
     0,
     {{"\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.txt", "x"}},
     FspCreate::NewOnly,
     "\u65e5\u672c\u8a9e\u306e\u30d5000.txt",
     0},
    {"append off, a two-byte character fifth",
     "a.txt",
     "abcd\u00e9fgh.\u00e9\u00e9\u00e9",
     0,
     {{"abcd\u00e9fgh.\u00e9\u00e9\u00e9", "x"}},
     FspCreate::NewOnly,
     "abcd\u00e9000.\u00e9\u00e9\u00e9",
     0},
    {"append off, an identical copy is not continued",
     "README",
     "README",
     0,
     {{"README", kReadme}},
     FspCreate::NewOnly,
     "READM000",
     0},
    {"append on, no local file: no comparison", "README", "README", 1, {}, FspCreate::NewOnly, "README", 0},
    {"append on, local start equals the remote's",
     "README",
     "README",
     1,
     {{"README", kReadme.substr(0, 100)}},
     FspCreate::Continue,
     "README",
     1},
    {"append on, local file differs",
     "README",
     "README",
     1,
     {{"README", "different"}},
     FspCreate::NewOnly,
     "READM000",
     1},
    {"append on, differs and READM000 taken",
     "README",
     "README",
     1,
     {{"README", "different"}, {"READM000", kReadme.substr(0, 10)}},
     FspCreate::NewOnly,
     "READM001",
     1},
    {"append on, empty local file is continued: no comparison",
     "README",
     "README",
     1,
     {{"README", ""}},
     FspCreate::Continue,
     "README",
     0},
    // Longer than listed: different without asking the server.
    {"append on, local longer than the remote file",
     "index.html",
     "index.htm",
     1,
     {{"index.htm", "<html></html> and more"}},
     FspCreate::NewOnly,
     "index000.htm",
     0},
    {"append on, an exact complete copy is kept",
     "README",
     "README",
     1,
     {{"README", kReadme}},
     FspCreate::Continue,
     "README",
     2},
    {"append on, a stale copy sharing only its first block",
     "README",
     "README",
     1,
     {{"README", kReadme.substr(0, 1000) + "stale"}},
     FspCreate::NewOnly,
     "READM000",
     2},
};

TEST_F(SaveAsTest, OutcomesWithoutThePrompt) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
        for (const auto& [name, data] : c.local) WriteLocal(name, data);
        server_.ClearLog();
        DebugCapture debug;

        EXPECT_EQ(Prompt(nullptr, c.derived, c.remote, 0, c.bAppend), c.result);
        EXPECT_STREQ(file_.szLocal, c.name);
        EXPECT_EQ(FileRequests(), c.requests);
        if (std::string(c.name) != c.derived) {
            EXPECT_TRUE(debug.Has("PromptLocalFile: Unique name is '" + std::string(c.name) + "'\n"));
        }
        // Nothing on disk is created or changed by the choice.
        for (const auto& [name, data] : c.local) EXPECT_EQ(ReadLocal(name), data);
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()),
                  static_cast<long>(c.local.size()));
        EXPECT_TRUE(dlgtest::FileDialogs().empty());
    }
}

TEST_F(SaveAsTest, AllThousandUniqueNamesTakenGivesFailure) {
    WriteLocal("README", "x");
    for (int i = 0; i < 1000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "READM%03d", i);
        WriteLocal(name, "");
    }
    for (int16_t bAppend : {0, 1}) {
        SCOPED_TRACE(bAppend);
        server_.ClearLog();
        EXPECT_EQ(Prompt(nullptr, "README", "README", 0, bAppend), std::nullopt);
        EXPECT_STREQ(file_.szLocal, "README");
        EXPECT_EQ(FileRequests(), bAppend ? 1 : 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), 1001);
    }
}

TEST_F(SaveAsTest, FolderOfTheDerivedNameIsNeverWrittenTo) {
    fs::create_directory("README");
    for (int16_t bAppend : {0, 1}) {
        SCOPED_TRACE(bAppend);
        server_.ClearLog();
        EXPECT_EQ(Prompt(nullptr, "README", "README", 0, bAppend), FspCreate::NewOnly);
        EXPECT_STREQ(file_.szLocal, "READM000");
        EXPECT_EQ(FileRequests(), 0);
    }
}

// Only derived 8.3 names reach the unique-name step; a longer one is
// refused whole rather than cut into a name nobody chose.
TEST_F(SaveAsTest, NameTooLongForTheUniqueStepIsRefused) {
    const std::string name = "averyveryverylongname.txt";
    WriteLocal(name, "x");
    DebugCapture debug;
    EXPECT_EQ(Prompt(nullptr, name, "a.txt", 0, 0), std::nullopt);
    EXPECT_EQ(file_.szLocal, name);
    EXPECT_TRUE(debug.Has("PromptLocalFile: Name '" + name + "' is too long for a unique name!\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), 1);
}

TEST_F(SaveAsTest, ComparisonWithoutReplyGivesUniqueName) {
    NetVirtualTimeHook hook;
    ScopedBlockingHook scoped(&hook);
    WriteLocal("README", kReadme.substr(0, 50));
    server_.SetSilent(true);
    EXPECT_EQ(Prompt(nullptr, "README", "README", 0, 1), FspCreate::NewOnly);
    EXPECT_STREQ(file_.szLocal, "READM000");
    EXPECT_GT(FileRequests(), 1);  // sent again before giving up
    EXPECT_GT(hook.NowMs(), 0u);   // the exchange gave up on its own schedule
    EXPECT_EQ(ReadLocal("README"), kReadme.substr(0, 50));
}

// With Keep Long Names, a unique name is made as desktop programs make them:
// " (1)", " (2)", ... before the extension, the whole within 255 bytes and
// cut between characters.
TEST_F(SaveAsTest, UniqueLongNames) {
    const auto repeat = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    const struct {
        const char* what;
        std::string name;                // the long name, taken
        std::vector<std::string> taken;  // taken as well
        std::string unique;              // empty: none is free
    } cases[] = {
        {"an extension", "large-download.iso", {}, "large-download (1).iso"},
        {"the next number", "large-download.iso", {"large-download (1).iso"}, "large-download (2).iso"},
        {"a gap is used", "report.txt", {"report (2).txt"}, "report (1).txt"},
        {"no extension", "README", {}, "README (1)"},
        {"the last dot divides", "a.b.c", {}, "a.b (1).c"},
        {"an archive keeps .tar", "xtris-1.15.tar.gz", {}, "xtris-1.15 (1).tar.gz"},
        {"a dot at the end is no extension", "name.", {}, "name. (1)"},
        {"non-ASCII", "\u65e5\u672c\u8a9e.txt", {}, "\u65e5\u672c\u8a9e (1).txt"},
        {"cut to 255 bytes", std::string(251, 'a') + ".txt", {}, std::string(247, 'a') + " (1).txt"},
        {"cut between characters", repeat("\u00e9", 125) + ".txt", {}, repeat("\u00e9", 123) + " (1).txt"},
        {"an extension too long for a counter is none",
         "a." + std::string(250, 'x'),
         {},
         ("a." + std::string(250, 'x')).substr(0, 251) + " (1)"},
        {"all 999 taken", "full.txt",
         [] {
             std::vector<std::string> v;
             for (int i = 1; i <= 999; ++i) v.push_back("full (" + std::to_string(i) + ").txt");
             return v;
         }(),
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
        WriteLocal(c.name, "x");
        for (const std::string& t : c.taken) WriteLocal(t, "y");
        for (int16_t bAppend : {0, 1}) {
            SCOPED_TRACE(bAppend);
            server_.ClearLog();
            const std::optional<FspCreate> r = Prompt(nullptr, c.name, "a.txt", 0, bAppend, 1);
            if (c.unique.empty()) {
                EXPECT_EQ(r, std::nullopt);
                EXPECT_EQ(file_.szLocal, c.name);
            } else {
                EXPECT_EQ(r, FspCreate::NewOnly);
                EXPECT_EQ(file_.szLocal, c.unique);
                EXPECT_LE(std::string(file_.szLocal).size(), 255u);
            }
            // Only the name itself is compared: the others have no record of this file.
            EXPECT_EQ(FileRequests(), bAppend ? 1 : 0);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()),
                  static_cast<long>(c.taken.size() + 1));
    }
}

struct PromptCase {
    const char* what;
    int16_t bAppend;
    std::optional<std::string> answer;  // a name in the current folder, or cancel
    DWORD flags;
    std::optional<FspCreate> result;  // none: skipped
};

TEST_F(SaveAsTest, WithThePromptTheDialogDecides) {
    const std::vector<PromptCase> cases = {
        // A name nothing has is to be created, not continued or cut.
        {"append off: replacement is confirmed by the dialog", 0, "chosen.bin", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
         FspCreate::NewOnly},
        {"append on: a new name brings no question", 1, "fresh.bin", OFN_HIDEREADONLY, FspCreate::NewOnly},
        {"cancelled", 0, std::nullopt, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, std::nullopt},
        {"cancelled with append on", 1, std::nullopt, OFN_HIDEREADONLY, std::nullopt},
    };
    // A local README that differs: without the prompt it would be compared.
    WriteLocal("README", "different");
    const std::string folder = fs::current_path().string();
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        dlgtest::BeginScript();
        server_.ClearLog();
        dlgtest::ExpectSaveFile(c.answer);
        HWND owner = reinterpret_cast<HWND>(0x1234);
        EXPECT_EQ(Prompt(owner, "README", "README", 1, c.bAppend), c.result);
        ASSERT_EQ(dlgtest::FileDialogs().size(), 1u);
        const dlgtest::FileDialogRecord& d = dlgtest::FileDialogs()[0];
        EXPECT_EQ(d.owner, owner);
        EXPECT_EQ(d.title, "Save File As...");
        EXPECT_EQ(d.offeredName, "README");
        EXPECT_EQ(d.folder, folder);
        EXPECT_EQ(d.filterNames, std::vector<std::string>{"All files (*.*)"});
        EXPECT_EQ(d.filterPatterns, std::vector<std::string>{"*.*"});
        EXPECT_EQ(d.flags, c.flags);
        if (c.answer) {
            EXPECT_STREQ(file_.szLocal, (fs::path(folder) / *c.answer).c_str());
        }
        EXPECT_EQ(FileRequests(), 0);
        EXPECT_TRUE(dlgtest::Unexpected().empty());
    }
    EXPECT_EQ(ReadLocal("README"), "different");
}

// With the prompt and append on, the file picked is continued only when it
// is the start of the remote file; otherwise the user is asked, and only a
// Yes has it written anew.
TEST_F(SaveAsTest, WithThePromptAndAppendThePickedFileIsChecked) {
    const struct {
        const char* what;
        std::string contents;
        std::optional<int> answer;        // to the replace question; nullopt: none asked
        std::optional<FspCreate> result;  // none: skipped
        int requests;
    } cases[] = {
        {"its start: continued", kReadme.substr(0, 100), std::nullopt, FspCreate::Continue, 1},
        {"complete copy: continued", kReadme, std::nullopt, FspCreate::Continue, 2},
        {"stale copy, Yes", kReadme.substr(0, 900) + "x", IDYES, FspCreate::Anew, 2},
        {"unrelated, No", "unrelated", IDNO, std::nullopt, 1},
        {"empty: continued without asking", "", std::nullopt, FspCreate::Continue, 0},
        {"longer than the remote file, No", kReadme + "more", IDNO, std::nullopt, 0},
    };
    const std::string path = (fs::current_path() / "mine.txt").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dlgtest::BeginScript();
        WriteLocal("mine.txt", c.contents);
        server_.ClearLog();
        dlgtest::ExpectSaveFile("mine.txt");
        if (c.answer) dlgtest::ExpectMessageBox(path + " already exists.\nDo you want to replace it?", *c.answer);
        EXPECT_EQ(Prompt(nullptr, "README", "README", 1, 1), c.result);
        EXPECT_EQ(file_.szLocal, path);
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_TRUE(dlgtest::Unexpected().empty());
        if (c.answer) {
            ASSERT_EQ(dlgtest::Boxes().size(), 1u);
            EXPECT_EQ(dlgtest::Boxes()[0].caption, "Save File As...");
            EXPECT_EQ(dlgtest::Boxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONEXCLAMATION));
        } else {
            EXPECT_TRUE(dlgtest::Boxes().empty());
        }
        EXPECT_EQ(FileRequests(), c.requests);
        EXPECT_EQ(ReadLocal("mine.txt"), c.contents);  // the choice changes nothing
    }
}

// Links (dangling or not), FIFOs and folders with the derived name are
// taken: the download goes to a unique name, with append on or off.
TEST_F(SaveAsTest, LinksAndSpecialFilesWithTheDerivedNameAreTaken) {
    TempFolder outside;  // becomes current: the links are made from the test's own folder
    const fs::path out = outside.Path();
    fs::current_path(cwd_.Path());
    WriteLocal(out / "target", kReadme.substr(0, 100));  // even the remote's start
    const struct {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"dangling link", [&] { fs::create_symlink(out / "missing", "README"); }},
        {"link to a file outside", [&] { fs::create_symlink(out / "target", "README"); }},
        {"FIFO", [] { ASSERT_EQ(::mkfifo("README", 0600), 0); }},
    };
    for (const auto& c : cases) {
        for (int16_t bAppend : {1, 0}) {
            SCOPED_TRACE(std::string(c.what) + (bAppend ? ", append on" : ", append off"));
            for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
            c.make();
            fs::create_symlink(out / "missing", "READM000");  // a taken candidate, too
            server_.ClearLog();
            EXPECT_EQ(Prompt(nullptr, "README", "README", 0, bAppend), FspCreate::NewOnly);
            EXPECT_STREQ(file_.szLocal, "READM001");
            EXPECT_EQ(FileRequests(), 0);
        }
    }
    EXPECT_EQ(ReadLocal(out / "target"), kReadme.substr(0, 100));
    EXPECT_FALSE(fs::exists(out / "missing"));
}

// A name picked with control characters in it shows them as escapes in the
// questions about it, on one line; the file itself keeps its name.
TEST_F(SaveAsTest, TheQuestionsAboutAPickedNameShowItEscaped) {
    const std::string here = fs::current_path().string();
    WriteLocal("my\nnotes\x1b.txt", "unrelated");
    fs::create_directory("dir\x07");
    const struct {
        const char* what;
        std::string picked, box;
        int answer;
        bool again;  // the dialog comes back, and the user cancels it
    } cases[] = {
        {"the replace question", "my\nnotes\x1b.txt",
         here + "/my\\nnotes\\x1b.txt already exists.\nDo you want to replace it?", IDNO, false},
        {"not a regular file", "dir\x07",
         "'" + here + "/dir\\x07' is not a regular file: Keldar saves only to regular files.", IDOK, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dlgtest::BeginScript();
        dlgtest::ExpectSaveFile(c.picked);
        dlgtest::ExpectMessageBox(c.box, c.answer);
        if (c.again) dlgtest::ExpectSaveFile(std::nullopt);
        EXPECT_EQ(Prompt(nullptr, "README", "README", 1, 1), std::nullopt);
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        EXPECT_TRUE(dlgtest::Unexpected().empty());
    }
    EXPECT_EQ(ReadLocal("my\nnotes\x1b.txt"), "unrelated");
}

// A link or FIFO picked in the dialog is refused with a message, and the
// dialog comes back for another name.
TEST_F(SaveAsTest, WithThePromptALinkOrFifoIsRefused) {
    ASSERT_EQ(::mkfifo("fifo", 0600), 0);
    fs::create_symlink("/nonexistent/keldar-target", "link");
    const std::string here = fs::current_path().string();
    for (int16_t bAppend : {1, 0}) {
        for (const char* name : {"fifo", "link"}) {
            SCOPED_TRACE(std::string(name) + (bAppend ? ", append on" : ", append off"));
            dlgtest::BeginScript();
            const std::string path = here + "/" + name;
            dlgtest::ExpectSaveFile(name);
            // Without append the dialog asks first about the FIFO that exists.
            if (!bAppend && std::string(name) == "fifo")
                dlgtest::ExpectMessageBox(path + " already exists.\nDo you want to replace it?", IDYES);
            dlgtest::ExpectMessageBox("'" + path + "' is not a regular file: Keldar saves only to regular files.",
                                      IDOK);
            dlgtest::ExpectSaveFile("fresh.bin");
            EXPECT_EQ(Prompt(nullptr, "README", "README", 1, bAppend), FspCreate::NewOnly);
            EXPECT_EQ(file_.szLocal, here + "/fresh.bin");
            EXPECT_TRUE(dlgtest::PendingExpectations().empty());
            EXPECT_TRUE(dlgtest::Unexpected().empty());
            ASSERT_EQ(dlgtest::FileDialogs().size(), 2u);
            EXPECT_EQ(dlgtest::FileDialogs()[1].offeredName, path);  // the refused name, offered again
            EXPECT_EQ(dlgtest::Boxes().back().caption, "Keldar");
        }
    }
    EXPECT_TRUE(fs::is_fifo("fifo"));
    EXPECT_TRUE(fs::is_symlink("link"));
}

TEST_F(SaveAsTest, FolderChosenInTheDialogBecomesCurrent) {
    fs::create_directory("sub");
    const fs::path sub = fs::current_path() / "sub";
    dlgtest::ExpectSaveFile((sub / "x.bin").string());
    EXPECT_EQ(Prompt(nullptr, "README", "README", 1, 0), FspCreate::NewOnly);
    EXPECT_STREQ(file_.szLocal, (sub / "x.bin").c_str());
    EXPECT_EQ(fs::current_path(), sub);
}

}  // namespace
