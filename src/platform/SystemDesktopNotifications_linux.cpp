// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemDesktopNotifications.h"

#include "platform/DesktopNotifications_dbus.h"

namespace tokavane
{

// Binds the shared factory to the D-Bus backend; each call creates a new object that the caller
// owns.
std::unique_ptr<DesktopNotifications> createSystemDesktopNotifications()
{
    return std::make_unique<DBusDesktopNotifications>();
}

} // namespace tokavane
