// The choice of local names before each download: the outcomes by the two
// check boxes, against the test server, in a temporary current folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
        sHost = FSP_Connect(MY_PORT, "127.0.0.1", server_.Port(), &saHost);
        ASSERT_NE(sHost, INVALID_SOCKET);
        dlgtest::BeginScript();
    }
    void TearDown() override {
        EXPECT_TRUE(dlgtest::PendingExpectations().empty());
        dlgtest::EndScript();
        FSP_Disconnect(sHost);
        sHost = INVALID_SOCKET;
        list_ = DL_Done(list_);
    }

    DIR_ENTRY* Entry(const char* name) { return DL_GetEntryPtr(list_, name); }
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
    const char* remote;  // the entry
    const char* derived;  // the name PromptLocalFile is given
    int16_t bAppend;
    std::vector<std::pair<std::string, std::string>> local;  // files present before
    int16_t result;
    const char* name;  // szFile afterwards
    int requests;      // comparison requests sent
};

const std::vector<NameCase> kNameCases = {
    {"append off, no local file", "README", "README", 0, {}, 1, "README", 0},
    {"append off, README present", "README", "README", 0, {{"README", "x"}}, 1, "READM000", 0},
    {"append off, README and READM000 present", "README", "README", 0,
     {{"README", "x"}, {"READM000", "y"}}, 1, "READM001", 0},
    {"append off, a gap in the counter is used", "README", "README", 0,
     {{"README", "x"}, {"READM001", "y"}}, 1, "READM000", 0},
    {"append off, index.htm present", "index.html", "index.htm", 0, {{"index.htm", "x"}}, 1, "index000.htm", 0},
    {"append off, a.txt present", "a.txt", "a.txt", 0, {{"a.txt", "x"}}, 1, "a000.txt", 0},
    {"append off, verylong.txt present", "verylongfilename.txt", "verylong.txt", 0, {{"verylong.txt", "x"}}, 1,
     "veryl000.txt", 0},
    {"append off, an identical copy is not continued", "README", "README", 0, {{"README", kReadme}}, 1,
     "READM000", 0},
    {"append on, no local file: no comparison", "README", "README", 1, {}, 1, "README", 0},
    {"append on, local start equals the remote's", "README", "README", 1, {{"README", kReadme.substr(0, 100)}}, 1,
     "README", 1},
    {"append on, local file differs", "README", "README", 1, {{"README", "different"}}, 1, "READM000", 1},
    {"append on, differs and READM000 taken", "README", "README", 1,
     {{"README", "different"}, {"READM000", kReadme.substr(0, 10)}}, 1, "READM001", 1},
    {"append on, empty local file is never continued", "README", "README", 1, {{"README", ""}}, 1, "READM000", 0},
    {"append on, local longer than the remote file", "index.html", "index.htm", 1,
     {{"index.htm", "<html></html> and more"}}, 1, "index000.htm", 1},
};

TEST_F(SaveAsTest, OutcomesWithoutThePrompt) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.what);
        for (const auto& e : fs::directory_iterator(fs::current_path())) fs::remove_all(e.path());
        for (const auto& [name, data] : c.local) WriteLocal(name, data);
        server_.ClearLog();
        DebugCapture debug;

        char szFile[2048];
        lstrcpy(szFile, c.derived);
        EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry(c.remote), 0, c.bAppend), c.result);
        EXPECT_STREQ(szFile, c.name);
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
        char szFile[2048] = "README";
        EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry("README"), 0, bAppend), 0);
        EXPECT_STREQ(szFile, "README");
        EXPECT_EQ(FileRequests(), bAppend ? 1 : 0);
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), 1001);
    }
}

TEST_F(SaveAsTest, FolderOfTheDerivedNameIsNeverWrittenTo) {
    fs::create_directory("README");
    for (int16_t bAppend : {0, 1}) {
        SCOPED_TRACE(bAppend);
        server_.ClearLog();
        char szFile[2048] = "README";
        EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry("README"), 0, bAppend), 1);
        EXPECT_STREQ(szFile, "READM000");
        EXPECT_EQ(FileRequests(), 0);
    }
}

// Only derived 8.3 names reach the unique-name step; a longer one is
// refused whole rather than cut into a name nobody chose.
TEST_F(SaveAsTest, NameTooLongForTheUniqueStepIsRefused) {
    const std::string name = "averyveryverylongname.txt";
    WriteLocal(name, "x");
    DebugCapture debug;
    char szFile[2048];
    lstrcpy(szFile, name.c_str());
    EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry("a.txt"), 0, 0), 0);
    EXPECT_EQ(szFile, name);
    EXPECT_TRUE(debug.Has("PromptLocalFile: Name '" + name + "' is too long for a unique name!\n"));
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::current_path()), fs::directory_iterator()), 1);
}

TEST_F(SaveAsTest, ComparisonWithoutReplyGivesUniqueName) {
    NetVirtualTimeHook hook;
    ScopedBlockingHook scoped(&hook);
    WriteLocal("README", kReadme.substr(0, 50));
    server_.SetSilent(true);
    char szFile[2048] = "README";
    EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry("README"), 0, 1), 1);
    EXPECT_STREQ(szFile, "READM000");
    EXPECT_GT(FileRequests(), 1);  // sent again before giving up
    EXPECT_GT(hook.NowMs(), 0u);  // the exchange gave up on its own schedule
    EXPECT_EQ(ReadLocal("README"), kReadme.substr(0, 50));
}

struct PromptCase {
    const char* what;
    int16_t bAppend;
    std::optional<std::string> answer;  // a name in the current folder, or cancel
    DWORD flags;
    int16_t result;
};

TEST_F(SaveAsTest, WithThePromptTheDialogDecides) {
    const std::vector<PromptCase> cases = {
        {"append off: replacement is confirmed by the dialog", 0, "chosen.bin", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
         1},
        {"append on: no replace question", 1, "README", OFN_HIDEREADONLY, 1},
        {"cancelled", 0, std::nullopt, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, 0},
        {"cancelled with append on", 1, std::nullopt, OFN_HIDEREADONLY, 0},
    };
    // A local README that differs: without the prompt it would be compared.
    WriteLocal("README", "different");
    const std::string folder = fs::current_path().string();
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        dlgtest::BeginScript();
        server_.ClearLog();
        dlgtest::ExpectSaveFile(c.answer);
        char szFile[2048] = "README";
        HWND owner = reinterpret_cast<HWND>(0x1234);
        EXPECT_EQ(PromptLocalFile(owner, szFile, Entry("README"), 1, c.bAppend), c.result);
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
            EXPECT_STREQ(szFile, (fs::path(folder) / *c.answer).c_str());
        }
        EXPECT_EQ(FileRequests(), 0);
        EXPECT_TRUE(dlgtest::Unexpected().empty());
    }
    EXPECT_EQ(ReadLocal("README"), "different");
}

TEST_F(SaveAsTest, FolderChosenInTheDialogBecomesCurrent) {
    fs::create_directory("sub");
    const fs::path sub = fs::current_path() / "sub";
    dlgtest::ExpectSaveFile((sub / "x.bin").string());
    char szFile[2048] = "README";
    EXPECT_EQ(PromptLocalFile(nullptr, szFile, Entry("README"), 1, 0), 1);
    EXPECT_STREQ(szFile, (sub / "x.bin").c_str());
    EXPECT_EQ(fs::current_path(), sub);
}

}  // namespace
