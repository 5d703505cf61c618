// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

/// The names under which the desktop portal is reached on the session bus. Private to the platform layer.
namespace tokavane::DesktopPortal
{

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
/// The one object that carries the portal's interfaces.
inline const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
/// The interface of the Request objects that the portal's calls return: the answer comes as their Response signal,
/// and their Close() withdraws the call.
inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace tokavane::DesktopPortal
