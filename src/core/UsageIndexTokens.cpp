// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexTokens.h"

#include "core/Saturating.h"
#include "core/UsageIndex.h"

#include <algorithm>
#include <chrono>

namespace tokavane
{

std::optional<std::int64_t> tokensSince(const std::filesystem::path &indexFile, Provider provider, Instant since)
{
    // Opening reads the aggregates and the journal after them, not the records: about what a day's rows take.
    const UsageIndex index = UsageIndex::open(indexFile);
    if (index.loadStatus() != UsageIndex::LoadStatus::loaded)
        return std::nullopt;
    const std::shared_ptr<const UsageAggregates> a = index.aggregates(provider);
    std::int64_t total = 0;
    // The recent records themselves where they reach; before them the rows of the quarter-hours from `since` on
    // (a start within a quarter-hour before the recent records counts that quarter-hour's rows only when they
    // all lie after it).
    for (const UsageSample &s : a->recent) {
        if (s.timestamp >= since)
            total = saturatingSum(total, s.totalTokens);
    }
    if (since < a->recentSince) {
        for (const UsageRow &row : a->rows) {
            if (row.startsAt() >= a->recentSince)
                break;
            if (row.startsAt() >= since || row.firstAt >= since)
                total = saturatingSum(total, row.totalTokens);
        }
    }
    return total;
}

} // namespace tokavane
