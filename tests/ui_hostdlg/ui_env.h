// What every test of the host dialog shares: the interface tests' start-up
// (UiBase), a configuration folder of the test run's own, emptied for each
// test, and the host choice the dialogs fill.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "dlgtest.h"
#include "keldar.h"
#include "sandbox.h"
#include "ui_fixture.h"

namespace uienv {

// $XDG_CONFIG_HOME/keldar of this run, where the profile reader looks.
std::string ProfileFolder();
std::string ProfilePath();  // ProfileFolder() + "/KELDAR.INI"
// Empties the profile folder (the folder itself stays).
void ClearProfileFolder();
void WriteProfile(std::string_view bytes);

}  // namespace uienv

class UiTest : public uitest::UiBase {
protected:
    void SetUp() override;
    void TearDown() override;

    // The answer the host dialog and the port search fill, handed to them as
    // the browser hands its own; each test starts from a fresh one.
    HOST_CHOICE host_;
    LPARAM Host() { return reinterpret_cast<LPARAM>(&host_); }

    // XDG_STATE_HOME while the test runs, empty at its start.
    std::optional<testsupport::Sandbox> state_;
};
