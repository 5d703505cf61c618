// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemGlobalShortcut.h"

#include "platform/DesktopGlobalShortcut.h"

#include <QGuiApplication>

namespace tokavane
{

// Passes the running program's platform name and session bus to the two-argument overload, which
// builds a DesktopGlobalShortcut; without a QGuiApplication the platform name would be empty.
std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut()
{
    return createSystemGlobalShortcut(QGuiApplication::platformName(), QDBusConnection::sessionBus());
}

std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut(const QString &platformName, const QDBusConnection &bus)
{
    return std::make_unique<DesktopGlobalShortcut>(platformName, bus);
}

} // namespace tokavane
