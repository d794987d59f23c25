/*
 * Runs a dbus-daemon as a child process, plays the desktop's notification service on it and points
 * environment variables at test values for a while. The bus constructor blocks until the daemon
 * has printed its address, which a service then connects to. Each Notify call is stored under a
 * mutex before any reply goes out, so a sender that has its answer finds its notice in the list.
 * Services should go before their bus, whose destructor ends the daemon.
 */
#include "session_bus.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

extern char** environ;

namespace testsupport {

namespace {

// Anyone may own any name and talk to anyone; no service files, so nothing
// is ever started for a name nobody owns.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>@LISTEN@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSessionBus::PrivateSessionBus(const std::string& socketPath) {
    std::string config = kConfig;
    // 8 is the length of "@LISTEN@". With unix:dir the daemon picks a socket name in the folder
    // itself; unix:path fixes it.
    config.replace(config.find("@LISTEN@"), 8,
                   socketPath.empty() ? "unix:dir=" + folder_.Path().string() : "unix:path=" + socketPath);
    const std::string configFile = (folder_ / "session.conf").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it.
    std::ofstream(configFile) << config;

    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Its complaints about fd limits it may not raise are of no interest.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string configArg = "--config-file=" + configFile;
    char* argv[] = {const_cast<char*>("dbus-daemon"),       const_cast<char*>(configArg.c_str()),
                    const_cast<char*>("--nofork"),          const_cast<char*>("--nopidfile"),
                    const_cast<char*>("--print-address=1"), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    // The daemon prints its address once it listens.
    std::string line;
    // Stops at the line feed, or at end of file when the daemon exits early. End of file can only
    // come because the parent's copy of the write end is closed above.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    address_ = line;
}

PrivateSessionBus::~PrivateSessionBus() {
    // pid_ is still -1 when nothing was started, and kill(-1) would signal every process it may.
    // Waiting reaps the child before folder_ is removed, as members go after this body.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

NotificationService::NotificationService(const std::string& address, bool answer) : answer_(answer) {
    // Qt finds connections by name within the process, so each service needs its own name to get a
    // connection of its own.
    static std::atomic<int> counter{0};
    name_ = QStringLiteral("test notification service %1").arg(++counter);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), name_);
    registered_ = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
                  bus.registerVirtualObject(QStringLiteral("/org/freedesktop/Notifications"), this);
}

NotificationService::~NotificationService() {
    QDBusConnection bus(name_);
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(name_);
}

// Returns a copy made under the lock, which later calls cannot change.
std::vector<Notice> NotificationService::Notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

QString NotificationService::introspect(const QString&) const { return {}; }

bool NotificationService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    // The size check also keeps the indices up to a[7] below in range.
    if (message.interface() != QStringLiteral("org.freedesktop.Notifications") ||
        message.member() != QStringLiteral("Notify") || message.arguments().size() != 8)
        return false;
    const QList<QVariant> a = message.arguments();
    Notice n;
    n.app = a[0].toString().toStdString();
    n.icon = a[2].toString().toStdString();
    n.summary = a[3].toString().toStdString();
    n.body = a[4].toString().toStdString();
    // The hints arrive as a D-Bus map that needs qdbus_cast; without a desktop-entry hint the
    // field stays empty.
    n.desktopEntry = qdbus_cast<QVariantMap>(a[6]).value(QStringLiteral("desktop-entry")).toString().toStdString();
    n.expireMs = a[7].toInt();
    uint id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(n);
        // Taken after the push, so ids start at 1; the notification standard does not allow 0.
        id = static_cast<uint>(notices_.size());
    }
    // Without an answer the call still counts as handled, so Qt sends no error reply and the
    // caller is left waiting.
    if (answer_) connection.send(message.createReply(QVariant(id)));
    return true;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    // Tells an unset variable from an empty one. The value is copied before setenv, which may
    // invalidate getenv's pointer.
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

}  // namespace testsupport
