// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GlobalShortcut_kglobalaccel.h"

#include "platform/ApplicationId.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>

#include <algorithm>

namespace tokavane
{

namespace
{

    // Claims the shortcut from KDE's daemon through a chain of asynchronous D-Bus calls:
    // doRegister, setShortcut, getComponent, then a subscription to the component's press signal.
    // `call()` sends each step and hands a good reply to the next handler, while an error or
    // timeout at any step goes to `finish(false)`. Later presses arrive in `onPressed()`, which
    // passes on only those that carry the two ids below.
    const QString componentId = QLatin1String(applicationId);
    const QString actionId = QStringLiteral("toggle-popover");
    // kglobalaccel's setter flags: keep a user's own binding when there is one.
    constexpr uint setPresent = 2;

    // The daemon reads these by position: component id, action id, then the display name of each.
    // Only the last is translated; the ids must stay fixed because `onPressed()` compares against
    // them.
    QStringList actionName()
    {
        return { componentId, actionId, QStringLiteral("Tokavane"),
            QCoreApplication::translate("tokavane::GlobalShortcut", "Open Tokavane") };
    }

    QList<int> keysOf(const QVariant &value)
    {
        // An integer array comes off the bus as a still encoded QDBusArgument, which a plain
        // variant cast would turn into an empty list.
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            return qdbus_cast<QList<int>>(qvariant_cast<QDBusArgument>(value));
        return qvariant_cast<QList<int>>(value);
    }

} // namespace

KGlobalAccelShortcut::KGlobalAccelShortcut(QDBusConnection bus, QObject *parent, int callTimeoutMs)
    : GlobalShortcut(parent)
    , m_bus(std::move(bus))
    , m_callTimeoutMs(callTimeoutMs)
{
}

bool KGlobalAccelShortcut::registerShortcut()
{
    if (!m_bus.isConnected())
        return false;
    if (m_asked)
        return true;
    m_asked = true;
    call(QStringLiteral("doRegister"), { actionName() }, &KGlobalAccelShortcut::onRegistered);
    return true;
}

void KGlobalAccelShortcut::call(const QString &method, const QVariantList &arguments, Next next)
{
    QDBusMessage message = QDBusMessage::createMethodCall(
        QLatin1String(service), QStringLiteral("/kglobalaccel"), QStringLiteral("org.kde.KGlobalAccel"), method);
    message.setArguments(arguments);
    // The watcher is a child of this object, so destroying the shortcut also ends the chain. The
    // timeout applies to each call: at the default 3000 ms, three slow replies can take almost 9
    // seconds.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, m_callTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, next] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage) {
            finish(false);
            return;
        }
        (this->*next)(reply);
    });
}

void KGlobalAccelShortcut::onRegistered(const QDBusMessage &)
{
    const int keys = (Qt::CTRL | Qt::ALT | Qt::Key_B).toCombined();
    call(QStringLiteral("setShortcut"), { actionName(), QVariant::fromValue(QList<int>{ keys }), setPresent },
        &KGlobalAccelShortcut::onShortcutSet);
}

void KGlobalAccelShortcut::onShortcutSet(const QDBusMessage &reply)
{
    // The daemon answers with the keys the action now has; none means the combination went to someone else.
    const QList<int> keys = reply.arguments().isEmpty() ? QList<int>() : keysOf(reply.arguments().constFirst());
    // `none_of` is true for an empty list as well as for { 0 }, so both count as a refusal. Any
    // other key passes, including one the user chose.
    if (std::none_of(keys.cbegin(), keys.cend(), [](int key) { return key != 0; })) {
        finish(false);
        return;
    }
    call(QStringLiteral("getComponent"), { componentId }, &KGlobalAccelShortcut::onComponent);
}

void KGlobalAccelShortcut::onComponent(const QDBusMessage &reply)
{
    const QString path = reply.arguments().isEmpty()
        ? QString()
        : qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    // Success is reported only once the press signal is connected, since a binding nobody listens
    // to would do nothing.
    finish(!path.isEmpty()
        && m_bus.connect(QLatin1String(service), path, QStringLiteral("org.kde.kglobalaccel.Component"),
            QStringLiteral("globalShortcutPressed"), this, SLOT(onPressed(QString, QString, qlonglong))));
}

void KGlobalAccelShortcut::finish(bool registered)
{
    Q_EMIT registrationFinished(registered);
}

void KGlobalAccelShortcut::onPressed(const QString &component, const QString &action, qlonglong)
{
    // The signal covers the whole component, so the action id has to match too.
    if (component == componentId && action == actionId)
        QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
}

} // namespace tokavane
