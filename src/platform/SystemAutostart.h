// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Autostart.h"

#include <memory>

namespace tokavane
{

/// The launch-at-login mechanism of the desktop this program was built for (a null one where there is none).
std::unique_ptr<Autostart> createSystemAutostart();

} // namespace tokavane
