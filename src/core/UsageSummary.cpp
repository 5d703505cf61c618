// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageSummary.h"

#include "core/Saturating.h"

#include <algorithm>

namespace tokavane
{

namespace
{

    constexpr int daysInYear = 365;
    constexpr std::size_t daysInMonth = 30;

} // namespace

UsageSummary::UsageSummary(std::span<const UsageSample> samples, Instant now, const Calendar &calendar)
{
    const Instant today = calendar.startOfDay(now);
    last365Days.reserve(daysInYear);
    for (int offset = -(daysInYear - 1); offset <= 0; ++offset) {
        if (const std::optional<Instant> day = calendar.addDays(today, offset))
            last365Days.push_back(DailyUsage{ *day, 0 });
    }

    if (!last365Days.empty()) {
        // The day starts are ascending and each day runs to the next start, so a sample's day is found by a search
        // over the 365 starts instead of a calendar conversion per sample. This is exactly the grouping by start of
        // day: a date the zone skipped has no entry and no instant either.
        const Instant first = last365Days.front().date;
        const Instant end = calendar.startOfNextDay(today);
        for (const UsageSample &sample : samples) {
            if (sample.timestamp < first || sample.timestamp >= end)
                continue;
            auto next = std::upper_bound(last365Days.begin(), last365Days.end(), sample.timestamp,
                [](Instant t, const DailyUsage &day) { return t < day.date; });
            DailyUsage &day = *std::prev(next);
            day.tokens = saturatingSum(day.tokens, sample.totalTokens);
        }
    }

    const std::size_t monthCount = std::min(daysInMonth, last365Days.size());
    last30Days.assign(last365Days.end() - std::ptrdiff_t(monthCount), last365Days.end());
    for (const DailyUsage &day : last30Days)
        totalTokens = saturatingSum(totalTokens, day.tokens);
    todayTokens = last30Days.empty() ? 0 : last30Days.back().tokens;
}

std::vector<DailyUsage> UsageSummary::series(int days) const
{
    const std::size_t n = std::min(std::size_t(std::clamp(days, 1, daysInYear)), last365Days.size());
    return std::vector<DailyUsage>(last365Days.end() - std::ptrdiff_t(n), last365Days.end());
}

} // namespace tokavane
