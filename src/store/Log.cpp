// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Log.h"

namespace tokavane
{

Q_LOGGING_CATEGORY(lcStore, "tokavane.store", QtWarningMsg)

} // namespace tokavane
