// Desktop notifications through the session bus's notification service
// (org.freedesktop.Notifications). Sending never waits for the service: the
// call goes out and its answer, if any, arrives later in the event loop.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QGuiApplication>
#include <QStringList>
#include <QVariantMap>

#include <sys/stat.h>

#include "dlgplatform.h"
#include "dlgqt.h"
#include "printdebug.h"

namespace {

// How long an answer is awaited, in the background, before the call counts
// as failed (only a debug line depends on it).
constexpr int kAnswerWaitMs = 5000;

// DBUS_SESSION_BUS_ADDRESS when it is set (empty: no bus), otherwise the
// bus socket in XDG_RUNTIME_DIR if there is one. Nothing else is tried: a
// notification must never start a bus of its own.
QString SessionBusAddress() {
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QString socket = runtime + QStringLiteral("/bus");
    struct stat st {};
    if (::stat(QFile::encodeName(socket).constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
    return QStringLiteral("unix:path=") + socket;
}

// Texts may hold names from the server: the service may read markup, so
// none gets through.
QString Plain(const char* text) { return DlgDisplayText(text ? text : "").toHtmlEscaped(); }

}  // namespace

BOOL DlgNotify(const char* szApp, const char* szIcon, const char* szSummary, const char* szBody) {
    if (!QCoreApplication::instance()) return FALSE;
    const QString address = SessionBusAddress();
    if (address.isEmpty()) return FALSE;
    // The connection is kept for later notifications while it works; one that
    // failed is dropped, and the next notification connects anew under a
    // name of its own (Qt keeps a dropped name's connection for a while).
    static QString name;
    static int generation = 0;
    if (name.isEmpty() || !name.endsWith(address)) name = QStringLiteral("dlgnotify %1 ").arg(++generation) + address;
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    if (!bus.isConnected()) {
        _PRINTDEBUG("DlgNotify: No session bus: %s\n", qPrintable(bus.lastError().message()));
        QDBusConnection::disconnectFromBus(name);
        name.clear();
        return FALSE;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (!QGuiApplication::desktopFileName().isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName());
    call << DlgDisplayText(szApp ? szApp : "") << 0u << DlgDisplayText(szIcon ? szIcon : "") << Plain(szSummary)
         << Plain(szBody) << QStringList() << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerWaitMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        if (w->isError()) _PRINTDEBUG("DlgNotify: Not shown: %s\n", qPrintable(w->error().message()));
        w->deleteLater();
    });
    return TRUE;
}
