// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/DailyUsage.h"
#include "core/UsageSample.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tokavane
{

/// The aggregated history of one service over the last 365 calendar days.
struct UsageSummary {
    /// An empty value with no days; use the three-argument constructor for a real summary.
    UsageSummary() = default;
    /// Daily totals of `samples` for the 365 calendar days ending with the day of `now`.
    UsageSummary(std::span<const UsageSample> samples, Instant now, const Calendar &calendar);

    std::int64_t totalTokens = 0; ///< sum over last30Days (saturating)
    std::int64_t todayTokens = 0;
    std::vector<DailyUsage> last30Days;
    std::vector<DailyUsage> last365Days;

    /// The last `days` entries of last365Days, oldest first; `days` is clamped to 1...365.
    std::vector<DailyUsage> series(int days) const;

    friend bool operator==(const UsageSummary &, const UsageSummary &) = default;
};

} // namespace tokavane
