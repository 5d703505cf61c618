// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeNotificationServer.h"

#include <QUuid>

namespace tokavane::test
{

bool FakeNotificationServer::start(bool exportObject)
{
    // Qt keeps connections by name, and connectToBus with a name already in use returns the
    // existing one. The fresh UUID gives each start() its own connection, which stop() can later
    // close without touching another.
    m_connectionName = QStringLiteral("fake-notifications-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!bus.isConnected())
        return false;
    // The object goes up before the name is claimed, so a client that sees the name appear can
    // already call its slots.
    if (exportObject
        && !bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots))
        return false;
    return bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void FakeNotificationServer::stop()
{
    // A stop() without a start(), or a second one, ends here, because the name is cleared at the
    // end.
    if (m_connectionName.isEmpty())
        return;
    QDBusConnection bus(m_connectionName);
    bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_connectionName.clear();
}

QString FakeNotificationServer::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    ++serverInformationCalls;
    vendor = QStringLiteral("Tokavane tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return { QStringLiteral("body") };
}

uint FakeNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
    const QString &summary, const QString &body, const QStringList &actions, const QVariantMap &hints, int timeout)
{
    received.append({ appName, replacesId, appIcon, summary, body, actions, hints, timeout });
    // The id is the count after the append, so the first is 1 and 0 is never returned. A non-zero
    // replacesId is recorded but still gets a new id.
    return uint(received.size());
}

} // namespace tokavane::test
