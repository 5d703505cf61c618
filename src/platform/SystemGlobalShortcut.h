// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace tokavane
{

/// The best mechanism the running desktop offers: KDE's kglobalaccel, the portal on Wayland, X11 key grabs,
/// else none. The choice is made when registerShortcut() is called, without waiting on the desktop.
/// Needs a QGuiApplication.
std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut();
/// The same choice for a given Qt platform plugin name ("xcb", "wayland", ...) and session bus.
std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut(const QString &platformName, const QDBusConnection &bus);

} // namespace tokavane
