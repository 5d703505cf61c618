// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageSummary.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace tokavane::test
{

/// A summary of the 365 UTC days ending with the day of `now`, day i (0 = oldest) holding tokensOnDay(i), with its
/// 30-day window, total and today's tokens as the store would publish them.
inline UsageSummary summaryOver(Instant now, const std::function<std::int64_t(int)> &tokensOnDay)
{
    using namespace std::chrono;
    UsageSummary summary;
    const auto today = floor<days>(now);
    for (int i = 0; i < 365; ++i)
        summary.last365Days.push_back(DailyUsage{ Instant(today - days(364 - i)), tokensOnDay(i) });
    summary.last30Days.assign(summary.last365Days.end() - 30, summary.last365Days.end());
    for (const DailyUsage &day : summary.last30Days)
        summary.totalTokens += day.tokens;
    summary.todayTokens = summary.last30Days.back().tokens;
    return summary;
}

} // namespace tokavane::test
