#include "ui_env.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "sandbox.h"

namespace fs = std::filesystem;

namespace uienv {

namespace {
std::string g_configHome;
}

std::string ProfileFolder() { return g_configHome + "/" + szConfigFolder; }
std::string ProfilePath() { return ProfileFolder() + "/KELDAR.INI"; }

void ClearProfileFolder() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(ProfileFolder(), ec)) {
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(e.path(), ec);
    }
}

void WriteProfile(std::string_view bytes) {
    std::ofstream f(ProfilePath(), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(f.good()) << "cannot write " << ProfilePath();
}

}  // namespace uienv

void UiTest::SetUp() {
    UiBase::SetUp();
    // One configuration folder for the run, where the profile reader looks;
    // emptied for each test.
    static const testsupport::Sandbox home("hostdlg");
    uienv::g_configHome = home.Path().string();
    setenv("XDG_CONFIG_HOME", uienv::g_configHome.c_str(), 1);
    // Nothing remembered between tests: each starts with an empty state folder.
    state_.emplace("hostdlg-state");
    setenv("XDG_STATE_HOME", state_->Path().c_str(), 1);
    DlgSetProfileFolderName(szConfigFolder);  // as WinMain does
    fs::create_directories(uienv::ProfileFolder());
    uienv::ClearProfileFolder();
}

void UiTest::TearDown() {
    EXPECT_TRUE(dlgtest::Unexpected().empty()) << dlgtest::Unexpected().front();
    EXPECT_EQ(dlgtest::ActiveModalDialog(), nullptr);
    UiBase::TearDown();
}
