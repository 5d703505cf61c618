// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/WindowTaskbar.h"

namespace tokavane::WindowTaskbar
{

bool setSkipTaskbar(QWindow *, bool)
{
    return false;
}

} // namespace tokavane::WindowTaskbar
