// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemKeepAwake.h"

#include "platform/NullKeepAwake.h"

namespace tokavane
{

// Backs the keep-awake factory with a NullKeepAwake, so callers still get an object.
std::unique_ptr<KeepAwake> createSystemKeepAwake()
{
    return std::make_unique<NullKeepAwake>();
}

} // namespace tokavane
