// Story 7: the user sets the three check boxes to their liking, closes
// Keldar, and finds them so at the next start, where they take effect; the
// host list is only read. A state file that cannot be kept costs nothing but
// the memory.
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "browser.h"
#include "dlgtest.h"
#include "story_fixture.h"

namespace story {
namespace {

const std::string kRemote = "quarterly-report-2027.txt";

struct Boxes {
    bool prompt, append, longNames;
    bool operator==(const Boxes&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Boxes& b) {
    return os << "{prompt " << b.prompt << ", append " << b.append << ", long names " << b.longNames << "}";
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

Boxes Read(HWND h) { return {Checked(h, IDC_PROMPT), Checked(h, IDC_APPEND), Checked(h, IDC_LONGNAMES)}; }

// Clicks each box that is not as wanted, as the user would.
void SetTo(HWND h, const Boxes& want) {
    if (Checked(h, IDC_PROMPT) != want.prompt) Click(h, IDC_PROMPT);
    if (Checked(h, IDC_APPEND) != want.append) Click(h, IDC_APPEND);
    if (Checked(h, IDC_LONGNAMES) != want.longNames) Click(h, IDC_LONGNAMES);
    EXPECT_EQ(Read(h), want);
}

TEST_F(StoryTest, Story7CheckBoxesAreRememberedAcrossRuns) {
    Serve(kRemote, PatternBytes(3000, 71), 1700000000);
    ASSERT_NO_FATAL_FAILURE(StartServer());
    WriteHostList({{"Demo", "127.0.0.1", std::to_string(Port())}});
    const std::string hostList = ReadAll(Config() / "keldar" / "KELDAR.INI");
    const auto connect = [this] { WhenModal("Connect to...", [](HWND h) { Click(h, IDOK); }); };
    // One run: the boxes as it starts; what else the user does; the boxes as
    // the user leaves them.
    const auto run = [&](const Boxes& want, const std::function<void(HWND)>& more = {}) {
        connect();
        Boxes seen{};
        const int rc = RunKeldar([&](HWND h) {
            ASSERT_TRUE(WaitBrowserIdle(h)) << "title '" << WindowText(h) << "'";
            seen = Read(h);
            if (more) more(h);
            SetTo(h, want);
            Click(h, IDC_CLOSE);
        });
        EXPECT_EQ(rc, 0);
        return seen;
    };

    // Nothing remembered: the defaults.
    EXPECT_EQ(run({true, false, true}), (Boxes{false, true, false}));
    // As left, and in effect: the save dialog offers the file's long name.
    const Boxes seen = run({false, false, true}, [&](HWND h) {
        dlgtest::ExpectSaveFile(kRemote);
        DoubleClickItem(h, IDC_FILELIST, kRemote);
        ASSERT_TRUE(WaitBrowserIdle(h));
        ASSERT_FALSE(dlgtest::FileDialogs().empty());
        EXPECT_EQ(dlgtest::FileDialogs().back().offeredName, kRemote);
    });
    EXPECT_EQ(seen, (Boxes{true, false, true}));
    EXPECT_EQ(Local(kRemote), Served(kRemote));
    EXPECT_EQ(run({false, true, false}), (Boxes{false, false, true}));
    EXPECT_EQ(run({false, true, false}), (Boxes{false, true, false}));
    EXPECT_TRUE(fs::is_regular_file(State() / "keldar" / "state"));
    EXPECT_EQ(ReadAll(Config() / "keldar" / "KELDAR.INI"), hostList) << "the host list is never written";

    // A state file that cannot be kept (its folder's name is a file's): the
    // clicks work for the run, the next one starts from the defaults, and
    // nobody is asked anything.
    const fs::path blocked = WorkParent() / "blocked";
    fs::create_directories(blocked);
    std::ofstream(blocked / "keldar") << "not a folder";
    setenv("XDG_STATE_HOME", blocked.c_str(), 1);
    EXPECT_EQ(run({true, false, true}), (Boxes{false, true, false}));
    EXPECT_EQ(run({false, true, false}), (Boxes{false, true, false}));
    EXPECT_EQ(ReadAll(blocked / "keldar"), "not a folder");
    setenv("XDG_STATE_HOME", State().c_str(), 1);
}

}  // namespace
}  // namespace story
