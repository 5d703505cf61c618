// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ColorScheme.h"

namespace tokavane
{

// Makes the system source one that always reports an unknown scheme.
std::unique_ptr<ColorSchemeSource> createSystemColorSchemeSource()
{
    return std::make_unique<NullColorSchemeSource>();
}

} // namespace tokavane
