// The state file: what is remembered between runs, where it lives, and that
// a change keeps everything else in the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "files.h"
#include "sandbox.h"
#include "userstate.h"

namespace fs = std::filesystem;

namespace {

// Points XDG_STATE_HOME (and HOME) somewhere for the test's lifetime.
class StateEnv : public ::testing::Test {
protected:
    // The old values have to be saved before the variables are overwritten. Neither folder is
    // created here, so a test that stores a value also shows that the missing folders get made.
    void SetUp() override {
        Save("XDG_STATE_HOME", savedState_, hadState_);
        Save("HOME", savedHome_, hadHome_);
        setenv("XDG_STATE_HOME", (box_ / "state").c_str(), 1);
        setenv("HOME", (box_ / "home").c_str(), 1);
    }
    void TearDown() override {
        Restore("XDG_STATE_HOME", savedState_, hadState_);
        Restore("HOME", savedHome_, hadHome_);
    }
    // The text is copied because a later setenv may invalidate the pointer from getenv. The flag
    // tells an unset variable from one set to an empty string.
    static void Save(const char* name, std::string& value, bool& had) {
        const char* v = std::getenv(name);
        had = v != nullptr;
        if (v) value = v;
    }
    static void Restore(const char* name, const std::string& value, bool had) {
        if (had)
            setenv(name, value.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string FileText() const { return testsupport::ReadFile(box_ / "state/keldar/state"); }
    // Makes the folder itself, since a test may call this before anything was stored. The stream
    // is a temporary, so the text is flushed and closed by the end of the statement and can be
    // read right after.
    void WriteFileText(const std::string& text) const {
        fs::create_directories(box_ / "state/keldar");
        std::ofstream(box_ / "state/keldar/state", std::ios::binary) << text;
    }
    std::string Get(const char* key) const {
        char buf[256];
        return STATE_GetText(key, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
    }

    testsupport::Sandbox box_{"userstate"};
    std::string savedState_, savedHome_;
    bool hadState_ = false, hadHome_ = false;
};

TEST_F(StateEnv, ValuesAndFlagsSurviveAndOtherLinesAreKept) {
    EXPECT_EQ(Get("LastSite"), "<none>");
    // Asking with both defaults shows that the answer is the default and not a fixed value.
    EXPECT_TRUE(STATE_GetFlag("Append", true));
    EXPECT_FALSE(STATE_GetFlag("Append", false));

    ASSERT_TRUE(STATE_SetText("LastSite", "Home server"));
    ASSERT_TRUE(STATE_SetFlag("Append", false));
    ASSERT_TRUE(STATE_SetFlag("Prompt", true));
    ASSERT_TRUE(STATE_SetText("LastSite", "Mirror = one"));  // replaces, '=' in a value is fine

    EXPECT_EQ(Get("LastSite"), "Mirror = one");
    EXPECT_FALSE(STATE_GetFlag("Append", true));
    EXPECT_TRUE(STATE_GetFlag("Prompt", false));
    // Setting a key again drops its old line and appends the new one: LastSite was written first,
    // yet ends up last after its second store. The value is split off at the first '=', so "Mirror
    // = one" comes back whole.
    EXPECT_EQ(FileText(), "Append=0\nPrompt=1\nLastSite=Mirror = one\n");

    // The folder is private to the user.
    struct stat st {};
    ASSERT_EQ(::stat((box_ / "state/keldar").c_str(), &st), 0);
    // The mask drops the file type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StateEnv, AHandEditedFileIsReadAsWellAsItCanBe) {
    // The 300 characters of LongName exceed the 256 byte buffer in Get; the doubled LastSite and
    // the unparsable lines must survive the later write.
    WriteFileText("# a comment\nnot a setting\nAppend=yes\nPrompt=1\nLastSite=A\nLastSite=B\nLongName=" +
                  std::string(300, 'x') + "\n");
    EXPECT_TRUE(STATE_GetFlag("Append", true));  // not a flag: the default
    EXPECT_FALSE(STATE_GetFlag("Append", false));
    EXPECT_TRUE(STATE_GetFlag("Prompt", false));
    EXPECT_EQ(Get("LastSite"), "B");       // the last line wins
    EXPECT_EQ(Get("LongName"), "<none>");  // does not fit the caller's buffer
    EXPECT_EQ(Get("Last"), "<none>");      // a prefix of a key is not the key

    ASSERT_TRUE(STATE_SetFlag("Prompt", false));
    // Only the Prompt line moves, from the middle to the end. Comments, the invalid flag and both
    // LastSite lines stay in order.
    EXPECT_EQ(FileText(), "# a comment\nnot a setting\nAppend=yes\nLastSite=A\nLastSite=B\nLongName=" +
                              std::string(300, 'x') + "\nPrompt=0\n");
}

TEST_F(StateEnv, WhatCannotBeStoredIsRefusedAndChangesNothing) {
    ASSERT_TRUE(STATE_SetText("LastSite", "A"));
    struct Case {
        const char* key;
        const char* value;
    };
    // A line break in a key or value would split the entry in two, and '=' in a key would move the
    // point where the value begins. An empty key is refused as well.
    for (const Case& c : {Case{"LastSite", "two\nlines"}, Case{"LastSite", "cr\r"}, Case{"Last=Site", "x"},
                          Case{"Last\nSite", "x"}, Case{"", "x"}}) {
        EXPECT_FALSE(STATE_SetText(c.key, c.value)) << c.key << " / " << c.value;
    }
    EXPECT_EQ(FileText(), "LastSite=A\n");
}

TEST_F(StateEnv, TheFolderComesFromAnAbsoluteXdgStateHomeOrElseTheHomeFolder) {
    EXPECT_EQ(STATE_FilePath(), (box_ / "state/keldar/state").string());
    // An empty or relative value counts as if the variable were not set.
    for (const char* value : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", value, 1);
        EXPECT_EQ(STATE_FilePath(), (box_ / "home/.local/state/keldar/state").string()) << "'" << value << "'";
    }
    unsetenv("XDG_STATE_HOME");
    ASSERT_TRUE(STATE_SetFlag("Append", true));
    EXPECT_TRUE(fs::is_regular_file(box_ / "home/.local/state/keldar/state"));
    EXPECT_TRUE(STATE_GetFlag("Append", false));

    // With XDG_STATE_HOME unset and HOME relative there is no usable folder: the path is empty and
    // storing fails. The last check makes sure that no "not" folder appeared under the working
    // directory.
    setenv("HOME", "not/absolute", 1);
    EXPECT_EQ(STATE_FilePath(), "");
    EXPECT_FALSE(STATE_SetFlag("Append", true));
    EXPECT_FALSE(fs::exists("not"));
}

TEST_F(StateEnv, AFileThatCannotBeReadIsNeitherTrustedNorReplaced) {
    // A folder where the file should be: not readable as a state file.
    fs::create_directories(box_ / "state/keldar/state");
    EXPECT_EQ(Get("LastSite"), "<none>");
    EXPECT_FALSE(STATE_SetText("LastSite", "A"));
    EXPECT_TRUE(fs::is_directory(box_ / "state/keldar/state"));
    // Frees the name for the link made below.
    fs::remove(box_ / "state/keldar/state");

    // A link at the name is replaced by the file, never written through.
    const fs::path target = box_ / "elsewhere";
    std::ofstream(target) << "mine\n";
    fs::create_symlink(target, box_ / "state/keldar/state");
    ASSERT_TRUE(STATE_SetText("LastSite", "A"));
    EXPECT_FALSE(fs::is_symlink(box_ / "state/keldar/state"));
    std::ifstream f(target);
    std::string line;
    std::getline(f, line);
    EXPECT_EQ(line, "mine");
    // The old text was read through the link and carried over, so "mine" is in the new file too,
    // while the link's target kept its single line.
    EXPECT_EQ(FileText(), "mine\nLastSite=A\n");
}

}  // namespace
