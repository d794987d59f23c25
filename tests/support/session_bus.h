// A private session bus for tests (dbus-daemon of package dbus, with a
// configuration of its own that starts no services), and a desktop
// notification service on it that records what it is sent.
#pragma once

#include <QDBusVirtualObject>

#include <mutex>
#include <string>
#include <vector>

#include "sandbox.h"

namespace testsupport {

class PrivateSessionBus {
public:
    // Listens in a folder of its own, or on socketPath when one is given.
    // Address() is empty when dbus-daemon could not start.
    explicit PrivateSessionBus(const std::string& socketPath = {});
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& Address() const { return address_; }

private:
    Sandbox folder_{"bus"};
    std::string address_;
    int pid_ = -1;
};

// One Notify call as the service received it.
struct Notice {
    std::string app, icon, summary, body, desktopEntry;
    int expireMs;
};

// org.freedesktop.Notifications on the bus at `address`. With answer false it
// never answers, as a hung service would not.
class NotificationService : public QDBusVirtualObject {
public:
    explicit NotificationService(const std::string& address, bool answer = true);
    ~NotificationService() override;

    bool Registered() const { return registered_; }
    std::vector<Notice> Notices() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString name_;
    bool answer_;
    bool registered_ = false;
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

// Sets an environment variable (nullptr: removes it) for the object's
// lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_, old_;
    bool had_;
};

}  // namespace testsupport
