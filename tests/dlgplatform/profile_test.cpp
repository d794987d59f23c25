// The private profile reader on files in a temporary configuration folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dlgplatform.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld = old != nullptr;
        if (old) oldValue = old;
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
        DlgSetProfileFolderName("keldar");
        fs::create_directories(root / "keldar");
    }
    void TearDown() override {
        DlgSetProfileFolderName(nullptr);
        if (hadOld)
            ::setenv("XDG_CONFIG_HOME", oldValue.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    void Write(const std::string& text, const char* name = "KELDAR.INI") {
        std::ofstream f(root / "keldar" / name, std::ios::binary);
        f << text;
    }
    std::string Get(const char* section, const char* key, const char* def = "<default>", int cap = 256) {
        std::string buf(static_cast<std::size_t>(cap > 0 ? cap : 1), '#');
        int n = GetPrivateProfileString(section, key, def, buf.data(), cap, "KELDAR.INI");
        EXPECT_LT(n, cap > 0 ? cap : 1);
        return buf.substr(0, static_cast<std::size_t>(n));
    }
    // A list as returned: names up to the double NUL.
    std::vector<std::string> List(const char* section, int cap = 16384) {
        std::string buf(static_cast<std::size_t>(cap), '#');
        int n = GetPrivateProfileString(section, nullptr, "", buf.data(), cap, "KELDAR.INI");
        std::vector<std::string> names;
        EXPECT_LE(n, cap - 1);
        for (std::size_t at = 0; at < buf.size() && buf[at] != '\0';) {
            std::string name = buf.c_str() + at;
            names.push_back(name);
            at += name.size() + 1;
        }
        // Double-NUL ended within the buffer.
        EXPECT_EQ(buf[static_cast<std::size_t>(n)], '\0');
        return names;
    }
    testsupport::Sandbox sandbox{"dlgini"};
    const fs::path root = sandbox.Path();
    bool hadOld = false;
    std::string oldValue;
};

const char kHosts[] =
    "; the user's host list\n"
    "[Host List]\n"
    "beta=1\n"
    "Alpha=\n"
    "  Gamma = x\n"
    "\n"
    "[beta]\n"
    "HostIP=beta.example.org\n"
    "Port=2121\n"
    "[ALPHA]\r\n"
    "hostip = 10.0.0.1 ; not a comment\r\n"
    "port=  21  \r\n"
    "[Quoted]\n"
    "HostIP=\"spaced name \"\n"
    "Port=-5\n"
    "Port=99\n";

TEST_F(Profile, SectionAndKeyNamesMatchRegardlessOfCase) {
    Write(kHosts);
    EXPECT_EQ(Get("beta", "HostIP"), "beta.example.org");
    EXPECT_EQ(Get("BETA", "hostip"), "beta.example.org");
    EXPECT_EQ(Get("alpha", "HOSTIP"), "10.0.0.1 ; not a comment");  // the whole value, blanks trimmed
    EXPECT_EQ(Get("Alpha", "Port"), "21");
    EXPECT_EQ(Get("Quoted", "HostIP"), "spaced name ");
    EXPECT_EQ(Get("Quoted", "Port"), "-5");  // the first of a name wins
    EXPECT_EQ(GetPrivateProfileInt("alpha", "port", 0, "KELDAR.INI"), 21u);
    EXPECT_EQ(GetPrivateProfileInt("beta", "Port", 0, "KELDAR.INI"), 2121u);
    EXPECT_EQ(GetPrivateProfileInt("beta", "HostIP", 7, "KELDAR.INI"), 0u);  // not a number
    EXPECT_EQ(GetPrivateProfileInt("Quoted", "Port", 0, "KELDAR.INI"), static_cast<UINT>(-5));
}

TEST_F(Profile, MissingFileSectionOrKeyGivesTheDefault) {
    EXPECT_EQ(Get("Host List", "x"), "<default>");
    EXPECT_EQ(List("Host List"), std::vector<std::string>{});
    EXPECT_EQ(GetPrivateProfileInt("beta", "Port", 42, "KELDAR.INI"), 42u);
    Write(kHosts);
    EXPECT_EQ(Get("nosuch", "HostIP"), "<default>");
    EXPECT_EQ(Get("beta", "nosuch"), "<default>");
    EXPECT_EQ(Get("beta", "nosuch", nullptr), "");
    EXPECT_EQ(Get("Host List", "Alpha"), "");  // present but empty: not the default
    EXPECT_EQ(GetPrivateProfileInt("Alpha", "nosuch", 42, "KELDAR.INI"), 42u);
}

TEST_F(Profile, KeyNamesOfASectionAsADoubleNulList) {
    Write(kHosts);
    EXPECT_EQ(List("host list"), (std::vector<std::string>{"beta", "Alpha", "Gamma"}));
    EXPECT_EQ(List(nullptr), (std::vector<std::string>{"Host List", "beta", "ALPHA", "Quoted"}));
    // Cut to the buffer: only whole names, still double-NUL ended.
    EXPECT_EQ(List("Host List", 12), (std::vector<std::string>{"beta", "Alpha"}));  // "beta\0Alpha\0" + NUL
    EXPECT_EQ(List("Host List", 11), (std::vector<std::string>{"beta"}));
    EXPECT_EQ(List("Host List", 2), std::vector<std::string>{});
}

TEST_F(Profile, ValuesAreCutToTheBuffer) {
    Write("[s]\nk=" + std::string(300, 'v') + "\n");
    EXPECT_EQ(Get("s", "k", "", 128), std::string(127, 'v'));
    EXPECT_EQ(Get("s", "k", "", 1), "");
}

TEST_F(Profile, TheFileNameMatchesRegardlessOfCase) {
    Write(kHosts, "keldar.ini");
    EXPECT_EQ(Get("beta", "Port"), "2121");
    EXPECT_EQ(std::string(DlgProfileFolder()), (root / "keldar").string());
}

// The folder is the one the program names; without a name, the
// configuration folder itself.
TEST_F(Profile, FileNamesAreLookedUpInTheFolderTheProgramNames) {
    Write("[s]\nk=keldar\n");
    fs::create_directories(root / "other");
    std::ofstream(root / "other" / "KELDAR.INI") << "[s]\nk=other\n";
    std::ofstream(root / "KELDAR.INI") << "[s]\nk=base\n";
    const struct {
        const char* name;
        const char* value;
        fs::path folder;
    } cases[] = {
        {"keldar", "keldar", root / "keldar"},
        {"other", "other", root / "other"},
        {"", "base", root},
        {nullptr, "base", root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "nullptr");
        DlgSetProfileFolderName(c.name);
        EXPECT_EQ(Get("s", "k"), c.value);
        EXPECT_EQ(std::string(DlgProfileFolder()), c.folder.string());
    }
}

TEST_F(Profile, BrokenFilesGivePartialResults) {
    // Binary bytes, NULs, a header without its bracket, very long lines.
    std::string junk = "[Host List]\nfirst=1\n";
    static const char binary[] = "\0\0\xff\xfe garbage\0second=2\n";
    junk += std::string(binary, sizeof binary - 1);
    junk += "[broken\nlost=1\n";
    junk += std::string(200000, 'x') + "\n";
    junk += "[Host List]\nthird=3\n";  // a second section of the same name is not read
    Write(junk);
    // A line without '=' names a key too; a NUL ends a line.
    EXPECT_EQ(List("Host List"), (std::vector<std::string>{"first", "\xff\xfe garbage", "second"}));
    EXPECT_EQ(Get("broken", "lost"), "<default>");
    // A file beyond the reader's limit is read in part.
    std::string huge = "[s]\nk=1\n" + std::string(3 << 20, '\n') + "[t]\nk=2\n";
    Write(huge);
    EXPECT_EQ(Get("s", "k"), "1");
    EXPECT_EQ(Get("t", "k"), "<default>");
}

TEST_F(Profile, ThingsThatAreNotFilesReadAsMissing) {
    fs::create_directory(root / "keldar" / "KELDAR.INI");
    EXPECT_EQ(Get("s", "k"), "<default>");
    fs::remove(root / "keldar" / "KELDAR.INI");
    // A FIFO must not make the reader wait for a writer.
    ASSERT_EQ(::mkfifo((root / "keldar" / "KELDAR.INI").c_str(), 0600), 0);
    EXPECT_EQ(Get("s", "k"), "<default>");
}

}  // namespace
