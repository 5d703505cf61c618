// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tokavane
{

InstanceService::InstanceService(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

InstanceService::Claim InstanceService::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Claim::noBus;
    // Without queueing, a second process gets its refusal at once instead of inheriting the name
    // later; without replacement, the first holder cannot be pushed out.
    const auto reply = m_bus.interface()->registerService(QString::fromLatin1(serviceName),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // An error answer means the bus would not give us the name at all (a policy, say), not that it is taken.
    if (!reply.isValid())
        return Claim::noBus;
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return Claim::alreadyRunning;
    // Exported only by the process that won the name. The path must stay the one toggleRunning
    // calls, and only slots marked Q_SCRIPTABLE, here Toggle, are reachable.
    m_bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    return Claim::claimed;
}

bool InstanceService::toggleRunning(QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(serviceName),
        QString::fromLatin1(objectPath), QString::fromLatin1(serviceName), QStringLiteral("Toggle"));
    // Blocks the caller for up to 5 seconds; an error reply or a timeout both give false.
    return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void InstanceService::Toggle()
{
    Q_EMIT toggleRequested();
}

} // namespace tokavane
