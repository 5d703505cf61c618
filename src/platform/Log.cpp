// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Log.h"

namespace tokavane
{

Q_LOGGING_CATEGORY(lcPlatform, "tokavane.platform", QtWarningMsg)

} // namespace tokavane
