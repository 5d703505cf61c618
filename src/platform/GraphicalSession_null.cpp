// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GraphicalSession.h"

namespace tokavane::GraphicalSession
{

bool isAvailable()
{
    return true;
}

} // namespace tokavane::GraphicalSession
