// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/DailyUsage.h"
#include "core/Instant.h"
#include "core/UsageSummary.h"
#include "store/Preferences.h"
#include "store/ProviderState.h"
#include "store/UsageStore.h"
#include "support/RecordedStore.h"

#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace tokavane::BenchStates
{

/// The fixed "now" of the view benchmarks.
inline Instant benchNow()
{
    using namespace std::chrono;
    return Instant(sys_days(year(2026) / March / 15) + hours(12));
}

/// A full 365-day history ending today, with day totals that vary with `seed`.
inline UsageSummary yearOf(std::int64_t scale, unsigned seed)
{
    using namespace std::chrono;
    UsageSummary summary;
    const auto today = floor<days>(benchNow());
    for (int i = 0; i < 365; ++i) {
        const unsigned x = (unsigned(i) * 2654435761u) ^ seed;
        summary.last365Days.push_back(DailyUsage{ Instant(today - days(364 - i)), std::int64_t(x % 1000) * scale });
    }
    summary.last30Days.assign(summary.last365Days.end() - 30, summary.last365Days.end());
    for (const DailyUsage &day : summary.last30Days)
        summary.totalTokens += day.tokens;
    summary.todayTokens = summary.last30Days.back().tokens;
    return summary;
}

/// Both services with a year of history each; Codex connected, with a two-window quota when `withQuota`.
inline std::vector<ProviderState> statesOf(unsigned seed, bool withQuota)
{
    using namespace std::chrono;
    ProviderState claude;
    claude.provider = Provider::claude;
    claude.summary = yearOf(4000, seed);
    claude.health = SourceHealth::localOnly;
    claude.detail = QStringLiteral("Observed from local history");
    ProviderState codex;
    codex.provider = Provider::codex;
    codex.summary = yearOf(1500, seed * 7 + 1);
    codex.health = SourceHealth::connected;
    codex.detail = QStringLiteral("Official usage API");
    if (withQuota) {
        QuotaSnapshot quota;
        quota.primary = QuotaWindow{ double(seed % 100), benchNow() + hours(3), 300 };
        quota.secondary = QuotaWindow{ 61, benchNow() + days(4), 10080 };
        codex.quota = quota;
    }
    return { claude, codex };
}

/// The store to publish into, at the fixed "now".
struct BenchStore : test::RecordedStore {
    BenchStore()
        : RecordedStore(benchNow())
    {
    }
};

} // namespace tokavane::BenchStates
