// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemGlobalShortcut.h"

#include "platform/GlobalShortcut_kglobalaccel.h"
#include "platform/GlobalShortcut_portal.h"
#include "platform/GlobalShortcut_x11.h"
#include "platform/NullGlobalShortcut.h"

#include <QGuiApplication>

namespace tokavane
{

std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut()
{
    return createSystemGlobalShortcut(QGuiApplication::platformName(), QDBusConnection::sessionBus());
}

std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut(const QString &platformName, const QDBusConnection &bus)
{
    if (KGlobalAccelShortcut::isAvailable(bus))
        return std::make_unique<KGlobalAccelShortcut>(bus);
    // Wayland gives clients no key grabs; the portal is the only way there.
    if (platformName.startsWith(QLatin1String("wayland"))) {
        if (PortalGlobalShortcut::isAvailable(bus))
            return std::make_unique<PortalGlobalShortcut>(bus);
        return std::make_unique<NullGlobalShortcut>();
    }
    if (platformName == QLatin1String("xcb"))
        return std::make_unique<X11GlobalShortcut>();
    return std::make_unique<NullGlobalShortcut>();
}

} // namespace tokavane
