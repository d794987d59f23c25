// Test main for widget tests: one application object for the whole run,
// headless unless the caller chose a platform.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "sandbox.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // What the program remembers between runs goes to a folder of this run's
    // own, never the user's.
    const testsupport::Sandbox state("test-state");
    setenv("XDG_STATE_HOME", state.Path().c_str(), 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
