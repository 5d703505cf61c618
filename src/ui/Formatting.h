// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

namespace tokavane {

/// "12.3M" from a million on, "1.2K" from a thousand on, else the whole number in the user's locale.
QString tokenText(std::int64_t tokens);

} // namespace tokavane
