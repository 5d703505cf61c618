// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"

#include <memory>

namespace tokavane
{

/// The notification service of the desktop this program was built for (a null one where there is none).
std::unique_ptr<DesktopNotifications> createSystemDesktopNotifications();

} // namespace tokavane
