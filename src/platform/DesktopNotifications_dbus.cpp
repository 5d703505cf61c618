// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopNotifications_dbus.h"

#include "platform/ApplicationId.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>
#include <QVariantMap>

namespace tokavane
{

// Talks to the desktop's notification service over D-Bus. requestPermission() takes a complete
// reply to an information query as permission, and post() sends the notification without waiting
// for a reply.
DBusDesktopNotifications::DBusDesktopNotifications(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus))
    , m_timeout(timeout)
{
}

void DBusDesktopNotifications::requestPermission(std::function<void(bool granted)> done)
{
    if (!m_bus.isConnected()) {
        // Deferred to the event loop to keep the promise that done never runs inside this call.
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
            if (done)
                done(false);
        });
        return;
    }
    // Calling the method starts an activatable service; an unknown one answers ServiceUnknown at once.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("GetServerInformation"));
    // Has no parent, so it deletes itself once finished. A time-out ends in the same signal, as an
    // error, and counts as not granted.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_timeout.count())));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [done = std::move(done)](QDBusPendingCallWatcher *w) {
            const QDBusMessage reply = w->reply();
            // A full answer has four values: name, vendor, version and specification version.
            const bool granted
                = !w->isError() && reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 4;
            w->deleteLater();
            if (done)
                done(granted);
        });
}

bool DBusDesktopNotifications::post(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("Notify"));
    const QString id = QLatin1String(applicationId);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), id);
    // The uint(0) asks for a new notification instead of replacing an earlier one, and -1 leaves
    // the display time to the server.
    call << QStringLiteral("Tokavane") << uint(0) << id << summary << body << QStringList() << hints << int(-1);
    // True means only that the message was queued on the connection, not that the notification was
    // shown.
    return m_bus.send(call);
}

} // namespace tokavane
