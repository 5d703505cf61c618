// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

namespace tokavane
{

/// A point in time independent of time zone, with microsecond resolution.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

/// The most distant past value (0001-01-01T00:00:00Z), used for "never".
inline constexpr Instant distantPast{ std::chrono::seconds{ -62135596800 } };

} // namespace tokavane
