// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "store/ProviderState.h"
#include "support/HistoryFixture.h"
#include "support/UsageSamples.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace tokavane::testing
{

/// Noon of 2026-03-15 UTC; the last day of every fixture history.
inline Instant fixtureNow()
{
    using namespace std::chrono;
    return Instant(sys_days(year(2026) / March / 15) + hours(12));
}

/// A summary of 365 UTC days ending with fixtureNow(), day i (0 = oldest) holding tokensOnDay(i).
inline UsageSummary summaryOf(const std::function<std::int64_t(int)> &tokensOnDay)
{
    return test::summaryOver(fixtureNow(), tokensOnDay);
}

/// A summary whose 30-day total is exactly `total`, all of it today.
inline UsageSummary summaryWithTotal(std::int64_t total)
{
    return summaryOf([total](int i) { return i == 364 ? total : 0; });
}

inline ProviderState stateOf(Provider provider, UsageSummary summary, SourceHealth health = SourceHealth::localOnly,
    QString detail = QStringLiteral("Observed from local history"))
{
    ProviderState state;
    state.provider = provider;
    state.summary = std::move(summary);
    state.health = health;
    state.detail = std::move(detail);
    state.hasHistory = true;
    return state;
}

/// A state whose history holds these (model, days before fixtureNow(), tokens) records, with its summary and its
/// breakdown by model built from them.
inline ProviderState stateWithModels(
    Provider provider, const std::vector<std::tuple<std::optional<std::string>, int, std::int64_t>> &records)
{
    std::vector<UsageSample> samples;
    for (const auto &[model, daysBefore, tokens] : records)
        samples.push_back(test::sampleAt(provider, fixtureNow() - std::chrono::days(daysBefore), tokens, model));
    ProviderState state = stateOf(provider, UsageSummary(samples, fixtureNow(), Calendar::utc()));
    state.models = ModelUsage::breakdown(samples, fixtureNow(), Calendar::utc());
    return state;
}

} // namespace tokavane::testing
