// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

namespace tokavane
{

/// Holds a suspend inhibitor through the first mechanism that grants one: the desktop portal (flag 4, suspend
/// only), the GNOME session manager, the freedesktop power-management service, then logind's "sleep" lock.
/// None of them stops the screen from blanking. Calls block the caller for at most a few seconds each.
class DesktopKeepAwake : public KeepAwake
{
public:
    enum class Mechanism { none, portal, gnomeSession, powerManagement, logind };

    explicit DesktopKeepAwake(
        QDBusConnection session = QDBusConnection::sessionBus(), QDBusConnection system = QDBusConnection::systemBus());
    ~DesktopKeepAwake() override;

    bool begin(const QString &reason) override;
    void end() override;

    /// The mechanism holding the inhibitor now; none while nothing is held.
    Mechanism mechanism() const { return m_mechanism; }

private:
    bool beginPortal(const QString &reason);
    bool beginGnomeSession(const QString &reason);
    bool beginPowerManagement(const QString &reason);
    bool beginLogind(const QString &reason);

    QDBusConnection m_session;
    QDBusConnection m_system;
    Mechanism m_mechanism = Mechanism::none;
    QString m_portalRequest;
    uint m_cookie = 0;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace tokavane
