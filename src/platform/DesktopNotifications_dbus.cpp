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

// A tagged notification travels through post(), send() and the reply handler, which share two
// tables: m_inFlight marks the tags whose Notify is unanswered, m_shown remembers the id to
// replace. At most one Notify per tag is outstanding, because the id to replace is known only from
// the previous answer.
DBusDesktopNotifications::DBusDesktopNotifications(QDBusConnection bus, std::chrono::milliseconds timeout)
    : m_bus(std::move(bus))
    , m_timeout(timeout)
{
}

void DBusDesktopNotifications::requestPermission(std::function<void(bool granted)> done)
{
    // The refusal goes through a zero timer, since the caller is promised that `done` never runs
    // inside this call.
    if (!m_bus.isConnected()) {
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
            if (done)
                done(false);
        });
        return;
    }
    // Calling the method starts an activatable service; an unknown one answers ServiceUnknown at once.
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("GetServerInformation"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_timeout.count())));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [done = std::move(done)](QDBusPendingCallWatcher *w) {
            const QDBusMessage reply = w->reply();
            // The standard's reply carries four values, so an error, a time-out or a reply of
            // another shape counts as not granted.
            const bool granted
                = !w->isError() && reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 4;
            w->deleteLater();
            if (done)
                done(granted);
        });
}

bool DBusDesktopNotifications::post(const DesktopNotification &notification)
{
    if (!m_bus.isConnected())
        return false;
    // If A is waiting for its answer while B and then C arrive with the same tag, C overwrites B
    // and only C is sent afterwards. Untagged notifications never wait here, because send()
    // returns before marking them.
    if (const auto waiting = m_inFlight.find(notification.tag); waiting != m_inFlight.end()) {
        waiting.value() = notification;
        return true;
    }
    return send(notification);
}

bool DBusDesktopNotifications::send(const DesktopNotification &notification)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(service), QLatin1String(path), QLatin1String(interface), QStringLiteral("Notify"));
    const QString id = QLatin1String(applicationId);
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), id);
    // The desktop notification standard's urgency levels: 0 low, 1 normal, 2 critical, as a byte.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notification.urgency)));
    // Zero asks for a new notification; it is also what a tag gets before its first answer.
    const uint replaces = notification.tag.isEmpty() ? 0 : m_shown.value(notification.tag, 0);
    call << QStringLiteral("Tokavane") << replaces << id << notification.summary << notification.body << QStringList()
         << hints << int(-1);
    if (notification.tag.isEmpty())
        return m_bus.send(call);

    QDBusPendingCall pending = m_bus.asyncCall(call, int(m_timeout.count()));
    // A call that fails at once leaves no mark, so the next post of this tag tries afresh.
    if (pending.isFinished() && pending.isError())
        return false;
    m_inFlight.insert(notification.tag, std::nullopt);
    // m_context is the last member and so destroyed first, taking the watchers along while both
    // tables still exist.
    auto *watcher = new QDBusPendingCallWatcher(pending, m_context.get());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [this, tag = notification.tag](QDBusPendingCallWatcher *w) {
            const QDBusMessage reply = w->reply();
            if (!w->isError() && reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
                m_shown.insert(tag, reply.arguments().constFirst().toUInt());
            w->deleteLater();
            // Taken out before sending, because send() sets the mark for this tag again; the id
            // must be stored by then too, since send() reads it.
            const std::optional<DesktopNotification> next = m_inFlight.take(tag);
            if (next)
                send(*next);
        });
    return true;
}

} // namespace tokavane
