// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GlobalShortcut_kglobalaccel.h"

#include "platform/ApplicationId.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace tokavane
{

namespace
{

    const QString service = QStringLiteral("org.kde.kglobalaccel");
    const QString componentId = QLatin1String(applicationId);
    const QString actionId = QStringLiteral("toggle-popover");
    constexpr int timeoutMs = 3000;
    // kglobalaccel's setter flags: keep a user's own binding when there is one.
    constexpr uint setPresent = 2;

    QStringList actionName()
    {
        return { componentId, actionId, QStringLiteral("Tokavane"), QStringLiteral("Open Tokavane") };
    }

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(QDBusConnection bus, QObject *parent)
    : GlobalShortcut(parent)
    , m_bus(std::move(bus))
{
}

bool KGlobalAccelShortcut::isAvailable(const QDBusConnection &bus)
{
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value();
}

bool KGlobalAccelShortcut::registerShortcut()
{
    if (!isAvailable(m_bus))
        return false;
    auto call = [this](const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
        message.setArguments(arguments);
        return m_bus.call(message, QDBus::Block, timeoutMs);
    };
    if (call(QStringLiteral("doRegister"), { actionName() }).type() != QDBusMessage::ReplyMessage)
        return false;
    const int keys = (Qt::CTRL | Qt::ALT | Qt::Key_B).toCombined();
    const QDBusMessage set
        = call(QStringLiteral("setShortcut"), { actionName(), QVariant::fromValue(QList<int>{ keys }), setPresent });
    if (set.type() != QDBusMessage::ReplyMessage)
        return false;
    const QDBusMessage component = call(QStringLiteral("getComponent"), { componentId });
    if (component.type() != QDBusMessage::ReplyMessage || component.arguments().isEmpty())
        return false;
    const QString path = qvariant_cast<QDBusObjectPath>(component.arguments().constFirst()).path();
    return m_bus.connect(service, path, QStringLiteral("org.kde.kglobalaccel.Component"),
        QStringLiteral("globalShortcutPressed"), this, SLOT(onPressed(QString, QString, qlonglong)));
}

void KGlobalAccelShortcut::onPressed(const QString &component, const QString &action, qlonglong)
{
    if (component == componentId && action == actionId)
        QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
}

} // namespace tokavane
