// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/ApplicationId.h"

#include <QDBusConnection>
#include <QObject>

namespace tokavane
{

/// The running instance on the session bus (io.github.tokavane.Tokavane). A second start asks it to show its popover
/// (Show: opened, or raised when open), `tokavane --toggle` to open or close it (Toggle), instead of starting another
/// tray icon.
class InstanceService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.tokavane.Tokavane")
public:
    static constexpr auto serviceName = applicationId;
    static constexpr auto objectPath = "/io/github/tokavane/Tokavane";

    explicit InstanceService(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    /// noBus: no session bus, or the bus refused the name outright (not merely taken).
    enum class Claim { claimed, alreadyRunning, noBus };
    /// Takes the bus name. `alreadyRunning` when another process holds it.
    Claim claim();

    /// Calls Toggle on the instance holding the name; false when none answered.
    static bool toggleRunning(QDBusConnection bus = QDBusConnection::sessionBus());
    /// Calls Show on the instance holding the name; false when none answered.
    static bool showRunning(QDBusConnection bus = QDBusConnection::sessionBus());

public Q_SLOTS:
    Q_SCRIPTABLE void Toggle();
    Q_SCRIPTABLE void Show();

Q_SIGNALS:
    void toggleRequested();
    void showRequested();

private:
    QDBusConnection m_bus;
};

} // namespace tokavane
