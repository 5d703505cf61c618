// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemKeepAwake.h"

#include "platform/DesktopKeepAwake.h"

namespace tokavane
{

// Backs the keep-awake factory with a DesktopKeepAwake, a new one owned by each caller.
std::unique_ptr<KeepAwake> createSystemKeepAwake()
{
    return std::make_unique<DesktopKeepAwake>();
}

} // namespace tokavane
