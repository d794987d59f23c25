// What every test of the host dialog shares: the application object, a
// configuration folder of the test run's own, the scripted message boxes,
// and a fixture that starts each test from the same program state.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "dlgtest.h"
#include "keldar.h"

namespace uienv {

// $XDG_CONFIG_HOME/keldar of this run, where the profile reader looks.
std::string ProfileFolder();
std::string ProfilePath();  // ProfileFolder() + "/KELDAR.INI"
// Empties the profile folder (the folder itself stays).
void ClearProfileFolder();
void WriteProfile(std::string_view bytes);

}  // namespace uienv

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The answer the host dialog and the port search fill, handed to them as
    // the browser hands its own; each test starts from a fresh one.
    HOST_CHOICE host_;
    LPARAM Host() { return reinterpret_cast<LPARAM>(&host_); }
};
