// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopKeepAwake.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace tokavane
{

namespace
{

    constexpr int callTimeoutMs = 3000;
    constexpr uint suspendFlag = 4;
    const QString appName = QStringLiteral("Tokavane");

    QDBusMessage callBlocking(QDBusConnection &bus, const QString &service, const QString &path,
        const QString &interface, const QString &method, const QVariantList &arguments)
    {
        if (!bus.isConnected())
            return QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"), {});
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        return bus.call(message, QDBus::Block, callTimeoutMs);
    }

    bool isReply(const QDBusMessage &reply)
    {
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
    }

} // namespace

DesktopKeepAwake::DesktopKeepAwake(QDBusConnection session, QDBusConnection system)
    : m_session(std::move(session))
    , m_system(std::move(system))
{
}

DesktopKeepAwake::~DesktopKeepAwake()
{
    end();
}

bool DesktopKeepAwake::begin(const QString &reason)
{
    if (m_mechanism != Mechanism::none)
        return true;
    return beginPortal(reason) || beginGnomeSession(reason) || beginPowerManagement(reason) || beginLogind(reason);
}

bool DesktopKeepAwake::beginPortal(const QString &reason)
{
    const QVariantMap options{ { QStringLiteral("reason"), reason } };
    const QDBusMessage reply = callBlocking(m_session, QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"), QStringLiteral("org.freedesktop.portal.Inhibit"),
        QStringLiteral("Inhibit"), { QString(), suspendFlag, options });
    if (!isReply(reply))
        return false;
    const QString handle = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
    if (handle.isEmpty())
        return false;
    m_portalRequest = handle;
    m_mechanism = Mechanism::portal;
    return true;
}

bool DesktopKeepAwake::beginGnomeSession(const QString &reason)
{
    const QDBusMessage reply = callBlocking(m_session, QStringLiteral("org.gnome.SessionManager"),
        QStringLiteral("/org/gnome/SessionManager"), QStringLiteral("org.gnome.SessionManager"),
        QStringLiteral("Inhibit"), { appName, uint(0), reason, suspendFlag });
    if (!isReply(reply))
        return false;
    m_cookie = reply.arguments().constFirst().toUInt();
    m_mechanism = Mechanism::gnomeSession;
    return true;
}

bool DesktopKeepAwake::beginPowerManagement(const QString &reason)
{
    const QDBusMessage reply = callBlocking(m_session, QStringLiteral("org.freedesktop.PowerManagement"),
        QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
        QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("Inhibit"), { appName, reason });
    if (!isReply(reply))
        return false;
    m_cookie = reply.arguments().constFirst().toUInt();
    m_mechanism = Mechanism::powerManagement;
    return true;
}

bool DesktopKeepAwake::beginLogind(const QString &reason)
{
    const QDBusMessage reply = callBlocking(m_system, QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("Inhibit"), { QStringLiteral("sleep"), appName, reason, QStringLiteral("block") });
    if (!isReply(reply))
        return false;
    QDBusUnixFileDescriptor lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!lock.isValid())
        return false;
    // The lock lasts as long as a descriptor to it is open; giving ours up releases it.
    m_lock = lock;
    m_mechanism = Mechanism::logind;
    return true;
}

void DesktopKeepAwake::end()
{
    switch (m_mechanism) {
    case Mechanism::none:
        return;
    case Mechanism::portal:
        callBlocking(m_session, QStringLiteral("org.freedesktop.portal.Desktop"), m_portalRequest,
            QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Close"), {});
        m_portalRequest.clear();
        break;
    case Mechanism::gnomeSession:
        callBlocking(m_session, QStringLiteral("org.gnome.SessionManager"), QStringLiteral("/org/gnome/SessionManager"),
            QStringLiteral("org.gnome.SessionManager"), QStringLiteral("Uninhibit"), { m_cookie });
        break;
    case Mechanism::powerManagement:
        callBlocking(m_session, QStringLiteral("org.freedesktop.PowerManagement"),
            QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"),
            QStringLiteral("org.freedesktop.PowerManagement.Inhibit"), QStringLiteral("UnInhibit"), { m_cookie });
        break;
    case Mechanism::logind:
        m_lock = QDBusUnixFileDescriptor();
        break;
    }
    m_cookie = 0;
    m_mechanism = Mechanism::none;
}

} // namespace tokavane
