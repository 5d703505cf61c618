// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "core/ModelUsage.h"
#include "core/Provider.h"
#include "core/TokenKinds.h"
#include "core/UsageSample.h"
#include "core/UsageSummary.h"
#include "core/UsageWindowEstimate.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{

/// The tokens of one service's records that share a quarter-hour (in UTC), a model, a project, a session and
/// whether their prompts were long. Every zone's offset is a whole number of quarter-hours and every five-hour
/// window starts on a whole UTC hour, so days in any zone and the windows are exact sums of rows.
struct UsageRow {
    static constexpr std::chrono::minutes bucketLength{ 15 };
    /// A prompt (input, cache writes and cache reads) above this many tokens is priced at long-context rates.
    static constexpr std::int64_t longPromptTokens = 200'000;

    std::int64_t bucket = 0; ///< quarter-hours since 1970-01-01T00:00Z; the row's records lie in that quarter-hour
    std::uint32_t model = 0; ///< 0: none logged; else 1 + a position in UsageAggregates::models
    std::uint32_t project = 0; ///< 0: none logged; else 1 + a position in UsageAggregates::projects
    std::uint32_t session = 0; ///< 0: none logged; else 1 + a position in UsageAggregates::sessions
    bool longPrompt = false;
    TokenKinds kinds;
    std::int64_t totalTokens = 0; ///< as UsageSample::totalTokens; may exceed kinds.sum() (tokens of unknown kind)
    std::int64_t records = 0;
    Instant firstAt{};
    Instant lastAt{};

    Instant startsAt() const { return Instant(bucketLength * bucket); }
    /// Tokens counted in totalTokens but of no known kind (history converted from an older index, say).
    std::int64_t unknownKindTokens() const;
    static std::int64_t bucketOf(Instant t);
    static bool isLongPrompt(const TokenKinds &kinds);

    friend bool operator==(const UsageRow &, const UsageRow &) = default;
};

/// One service's whole history, condensed: what the views and the report need, in a size that grows with the
/// number of active quarter-hours and sessions rather than with the records.
struct UsageAggregates {
    Provider provider = Provider::claude;
    std::vector<std::string> models;
    std::vector<std::string> projects;
    std::vector<std::string> sessions;
    /// Ascending by (bucket, model, project, session, longPrompt), one row per such key.
    std::vector<UsageRow> rows;
    /// The records themselves from this instant on (a whole quarter-hour), ascending by timestamp: a running
    /// window's pace and the last seven days need their instants.
    Instant recentSince{};
    std::vector<UsageSample> recent;

    /// How many days of records `recent` keeps by default: a week and a day, so the last seven days are exact.
    static constexpr std::chrono::days recentDays{ 8 };

    /// The aggregates of `samples` (one service's, de-duplicated, any order), keeping the records from
    /// `recentSince` (rounded down to a quarter-hour) on in `recent`.
    static UsageAggregates fromSamples(Provider provider, std::span<const UsageSample> samples, Instant recentSince);
    /// The default start of `recent` for aggregates built at `now`.
    static Instant recentStart(Instant now);

    /// The name of a row's model, project or session; empty for none.
    std::string_view modelOf(const UsageRow &row) const;
    std::string_view projectOf(const UsageRow &row) const;
    std::string_view sessionOf(const UsageRow &row) const;

    /// The same figures as UsageSummary, ModelUsage::breakdown and UsageWindowEstimate give for the samples the
    /// aggregates were built from. The window estimate is exact when recentSince is at least seven days before
    /// `now`.
    UsageSummary summary(Instant now, const Calendar &calendar) const;
    std::vector<ModelUsage> modelUsage(Instant now, const Calendar &calendar) const;
    UsageWindowEstimate windowEstimate(Instant now) const;

    friend bool operator==(const UsageAggregates &, const UsageAggregates &) = default;
};

/// How the rows are grouped.
enum class UsageGrouping : std::uint8_t {
    day, ///< calendar days; key "2026-12-18"
    week, ///< ISO weeks, Monday first; key "2026-W51" (the ISO week-numbering year)
    month, ///< key "2026-12"
    project, ///< key: the folder as logged
    session, ///< key: the session id
    model, ///< key: the model name as logged
};

/// Prices one row's tokens of known kind for a model (as logged) and whether its prompts were long: the cost in
/// US dollars, or nothing when the model has no price.
using UsagePricing
    = std::function<std::optional<double>(std::string_view model, bool longPrompt, const TokenKinds &kinds)>;

class PriceTable;
/// The pricing of `table`, which must outlive the result.
UsagePricing pricingOf(const PriceTable &table);

struct UsageGroup {
    /// See UsageGrouping; empty for records that name no project, session or model.
    std::string key;
    /// Time groups: the first instant of the period in the calendar. Others: firstAt.
    Instant startsAt{};
    std::int64_t tokens = 0; ///< sum of totalTokens
    TokenKinds kinds;
    /// The priced tokens' cost at list prices; it leaves out unpricedTokens.
    double costUSD = 0;
    /// Tokens in `tokens` that no price covers: of a model without a price, or of unknown kind.
    std::int64_t unpricedTokens = 0;
    Instant firstAt{};
    Instant lastAt{};

    friend bool operator==(const UsageGroup &, const UsageGroup &) = default;
};

/// The rows whose quarter-hour starts in [from, to), grouped. Time groups come most recent first, the others most
/// tokens first (then by key). Without `pricing` every token is unpriced. Every group's tokens add up to the
/// range's total.
std::vector<UsageGroup> groupUsage(const UsageAggregates &aggregates, Instant from, Instant to, UsageGrouping grouping,
    const Calendar &calendar, const UsagePricing &pricing = {});

/// The sum of all rows in [from, to) as one group (key empty, startsAt = from).
UsageGroup totalUsage(const UsageAggregates &aggregates, Instant from, Instant to, const UsagePricing &pricing = {});

} // namespace tokavane
