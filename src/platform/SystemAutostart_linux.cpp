// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemAutostart.h"

#include "platform/Autostart_xdg.h"

namespace tokavane
{

// Gives the caller sole ownership of a fresh XdgAutostart on each call, never null.
std::unique_ptr<Autostart> createSystemAutostart()
{
    return std::make_unique<XdgAutostart>();
}

} // namespace tokavane
