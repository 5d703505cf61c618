// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemLoginItem.h"

#include "platform/LoginItem_xdg.h"

namespace tokavane
{

// Backs the launch-at-login factory with an XdgLoginItem, a new one owned by each caller.
std::unique_ptr<LoginItem> createSystemLoginItem()
{
    return std::make_unique<XdgLoginItem>();
}

} // namespace tokavane
