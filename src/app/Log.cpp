// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Log.h"

namespace tokavane
{

Q_LOGGING_CATEGORY(lcApp, "tokavane.app", QtWarningMsg)

} // namespace tokavane
