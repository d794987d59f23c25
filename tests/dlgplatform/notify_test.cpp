// Desktop notifications through a notification service of the test's own on
// a private session bus: what is sent, that sending never waits for the
// service, and that no bus or no service shows nothing and fails nothing.
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "debug_capture.h"
#include "dlgplatform.h"
#include "dlgtest.h"
#include "session_bus.h"

namespace {

using testsupport::NotificationService;
using testsupport::PrivateSessionBus;
using testsupport::ScopedEnv;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_unique<PrivateSessionBus>();
        ASSERT_FALSE(bus_->Address().empty()) << "dbus-daemon did not start: install package dbus";
        env_.emplace("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str());
    }
    std::unique_ptr<PrivateSessionBus> bus_;
    std::optional<ScopedEnv> env_;
};

TEST_F(NotifyTest, SendsOneNoticeAsPlainTextWithoutWaitingForTheService) {
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the service answers" : "the service never answers");
        NotificationService service(bus_->Address(), answers);
        ASSERT_TRUE(service.Registered());
        QGuiApplication::setDesktopFileName(QStringLiteral("io.example.Test"));
        ASSERT_TRUE(DlgNotify("Keldar", "keldar", "Fetch <done>", "'a&b' <i>2</i> files"));
        // The service only sees the call from the event loop: DlgNotify did
        // not wait for it, let alone for its answer.
        EXPECT_TRUE(service.Notices().empty());
        ASSERT_TRUE(dlgtest::PumpUntil([&] { return !service.Notices().empty(); }));
        dlgtest::Pump();
        const auto notices = service.Notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].app, "Keldar");
        EXPECT_EQ(notices[0].icon, "keldar");
        EXPECT_EQ(notices[0].summary, "Fetch &lt;done&gt;");
        EXPECT_EQ(notices[0].body, "'a&amp;b' &lt;i&gt;2&lt;/i&gt; files");
        EXPECT_EQ(notices[0].desktopEntry, "io.example.Test");
        EXPECT_EQ(notices[0].expireMs, -1);
        QGuiApplication::setDesktopFileName(QString());
    }
}

TEST_F(NotifyTest, NoServiceOnTheBusShowsNothingAndFailsNothing) {
    DebugCapture debug;
    EXPECT_TRUE(DlgNotify("Keldar", "keldar", "Summary", "Body"));  // sent; nobody takes it
    ASSERT_TRUE(dlgtest::PumpUntil([&] {
        for (const std::string& line : debug.Lines())
            if (line.rfind("DlgNotify: Not shown:", 0) == 0) return true;
        return false;
    }));
    // A service that comes later gets what is sent then, and nothing older.
    NotificationService service(bus_->Address());
    ASSERT_TRUE(service.Registered());
    EXPECT_TRUE(DlgNotify("Keldar", "keldar", "Later", "Body"));
    ASSERT_TRUE(dlgtest::PumpUntil([&] { return !service.Notices().empty(); }));
    dlgtest::Pump();
    ASSERT_EQ(service.Notices().size(), 1u);
    EXPECT_EQ(service.Notices()[0].summary, "Later");
}

TEST_F(NotifyTest, NoSessionBusSendsNothing) {
    testsupport::Sandbox runtime("runtime");  // an XDG_RUNTIME_DIR without a bus socket
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.Path().c_str());
    const std::string missing = "unix:path=" + (runtime / "no-bus").string();
    struct Case {
        const char* what;
        const char* address;  // nullptr: not set
    };
    const Case cases[] = {
        {"empty address", ""},
        {"not set, no socket in XDG_RUNTIME_DIR", nullptr},
        {"no daemon at the address", missing.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        EXPECT_FALSE(DlgNotify("Keldar", "keldar", "Summary", "Body"));
    }
}

TEST(NotifyBus, ABusThatWentAwayIsForgottenAndTheNextOneAtItsAddressUsed) {
    testsupport::Sandbox folder("bus-socket");
    const std::string socket = (folder / "bus").string();
    auto bus = std::make_unique<PrivateSessionBus>(socket);
    ASSERT_FALSE(bus->Address().empty()) << "dbus-daemon did not start: install package dbus";
    // The address as a desktop session gives it, without the daemon's guid,
    // so that it stays the same when the bus is started again.
    const std::string plain = "unix:path=" + socket;
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", plain.c_str());
    {
        NotificationService service(bus->Address());
        ASSERT_TRUE(DlgNotify("Keldar", "keldar", "First", "Body"));
        ASSERT_TRUE(dlgtest::PumpUntil([&] { return !service.Notices().empty(); }));
    }
    bus.reset();                                    // the daemon stops
    dlgtest::PumpUntil([] { return false; }, 300);  // and the connection notices
    EXPECT_FALSE(DlgNotify("Keldar", "keldar", "Lost", "Body"));

    bus = std::make_unique<PrivateSessionBus>(socket);
    ASSERT_FALSE(bus->Address().empty());
    NotificationService service(bus->Address());
    ASSERT_TRUE(service.Registered());
    ASSERT_TRUE(DlgNotify("Keldar", "keldar", "Again", "Body"));
    ASSERT_TRUE(dlgtest::PumpUntil([&] { return !service.Notices().empty(); }));
    EXPECT_EQ(service.Notices()[0].summary, "Again");
}

}  // namespace
