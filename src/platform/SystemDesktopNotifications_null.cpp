// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemDesktopNotifications.h"

#include "platform/NullDesktopNotifications.h"

namespace tokavane
{

// Binds the shared factory to the null backend, so callers get a usable object instead of a null
// pointer.
std::unique_ptr<DesktopNotifications> createSystemDesktopNotifications()
{
    return std::make_unique<NullDesktopNotifications>();
}

} // namespace tokavane
