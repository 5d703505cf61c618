// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

#include <memory>

namespace tokavane
{

/// The keep-awake mechanism of the desktop this program was built for (a null one where there is none).
std::unique_ptr<KeepAwake> createSystemKeepAwake();

} // namespace tokavane
