// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <cstdint>

namespace tokavane
{

/// The token total of one calendar day; `date` is the day's start in the calendar that built it.
struct DailyUsage {
    Instant date{};
    std::int64_t tokens = 0;

    Instant id() const { return date; }

    friend bool operator==(const DailyUsage &, const DailyUsage &) = default;
};

} // namespace tokavane
