// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/InstanceService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tokavane
{

// Uses ownership of one session-bus name as the single-instance lock, and calls to that name to
// reach its holder. claim() takes the name and exports the scriptable slots; toggleRunning() and
// showRunning() send the matching method, which arrives in Toggle() or Show() and goes on as a
// signal.
InstanceService::InstanceService(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

InstanceService::Claim InstanceService::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Claim::noBus;
    // Neither queued nor replaceable: a later start learns at once that the name is taken, and the
    // holder keeps it.
    const auto reply = m_bus.interface()->registerService(QString::fromLatin1(serviceName),
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // An error answer means the bus would not give us the name at all (a policy, say), not that it is taken.
    if (!reply.isValid())
        return Claim::noBus;
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered)
        return Claim::alreadyRunning;
    m_bus.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    return Claim::claimed;
}

namespace
{

    bool callRunning(const QDBusConnection &bus, const QString &method)
    {
        if (!bus.isConnected())
            return false;
        const QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(InstanceService::serviceName),
            QString::fromLatin1(InstanceService::objectPath), QString::fromLatin1(InstanceService::serviceName),
            method);
        // Blocks the caller for up to 5000 ms; an error answer, a timeout included, has another
        // message type and gives false.
        return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

} // namespace

bool InstanceService::toggleRunning(QDBusConnection bus)
{
    return callRunning(bus, QStringLiteral("Toggle"));
}

bool InstanceService::showRunning(QDBusConnection bus)
{
    return callRunning(bus, QStringLiteral("Show"));
}

void InstanceService::Toggle()
{
    Q_EMIT toggleRequested();
}

void InstanceService::Show()
{
    Q_EMIT showRequested();
}

} // namespace tokavane
