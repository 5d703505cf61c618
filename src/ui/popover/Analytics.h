// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/DailyUsage.h"
#include "core/PriceTable.h"
#include "store/ProviderState.h"
#include "ui/charts/ChartPoint.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tokavane::Analytics
{

/// The Dashboard's bar-chart ranges in days, in picker order: "7D", "30D", "6M".
inline constexpr std::array<int, 3> dashboardRanges{ 7, 30, 180 };
/// The picker label of a range: "7D", "30D", "6M".
QString rangeLabel(int range);

/// The Ranking boards in picker order: "Overall", "Claude", "Codex", "Gemini".
QStringList rankingBoards();

/// One point per state per day of the last `range` days, states in order, each oldest first.
std::vector<ChartPoint> chartPoints(const std::vector<ProviderState> &states, int range);

/// The 365-day series of all states added position by position, dated by the first state's series.
/// Empty without states or when the first series is empty; positions a shorter series lacks add nothing.
std::vector<DailyUsage> combinedDays(const std::vector<ProviderState> &states);

/// The largest daily total, at least 1.
std::int64_t maxTokens(const std::vector<DailyUsage> &days);

/// The accent opacity of a heatmap cell: 0.08 for an empty day, else min(1, tokens / maxTokens * 0.8 + 0.2).
double heatIntensity(std::int64_t tokens, std::int64_t maxTokens);

/// Sum of every state's todayTokens.
std::int64_t todayTotal(const std::vector<ProviderState> &states);
/// Sum of every state's 30-day totalTokens.
std::int64_t thirtyDayTotal(const std::vector<ProviderState> &states);
/// Sum of every state's tokens over the last `range` days, today included.
std::int64_t rangeTotal(const std::vector<ProviderState> &states, int range);
/// The title of the range's total: "7D Total", "30D Total", "6M Total".
QString rangeTotalTitle(int range);

/// A label of the bar chart's day axis: the position of its day among the range's days, and its text.
struct DayLabel {
    int index = 0;
    QString text;

    friend bool operator==(const DayLabel &, const DayLabel &) = default;
};

/// The labels under the bars of `days` (day starts, oldest first, ending with today) for a range of `range` days:
/// up to a week, every weekday ("Mon"); up to a month, every seventh day back from today by its day of the month,
/// with the month's name where it changes ("Feb 22", "1" ...); longer, the first day of each month by the month's
/// name ("Oct"). The last day is always "Today"; no other label stands close enough to run into it.
std::vector<DayLabel> dayLabels(const std::vector<Instant> &days, const Calendar &calendar, int range);

/// What the Dashboard asks of a range: its length, the store's clock and calendar and the list prices.
struct RangeQuery {
    int range = 30;
    Instant now{};
    Calendar calendar = Calendar::utc();
    /// Nothing: every token unpriced.
    const PriceTable *prices = nullptr;
};

/// [from, to) of the last `range` calendar days (clamped to 1...365): the start of the day `range - 1` days before
/// today and the start of tomorrow, so a record later than now but of today counts, as in the daily series.
std::pair<Instant, Instant> rangeBounds(Instant now, const Calendar &calendar, int range);

/// The range's cost at list prices over the states whose history is known and kept by kind (their aggregates);
/// nothing when there is none.
std::optional<Cost> rangeCost(const std::vector<ProviderState> &states, const RangeQuery &query);

/// "$9.73", or "$9.73 + 11.1K unpriced tokens" when some tokens have no price.
QString costText(const Cost &cost);
/// A row's cost: "$9.73"; with some tokens unpriced "$9.73+"; with all of them unpriced (or no cost known) "—".
QString shortCostText(const std::optional<Cost> &cost, std::int64_t tokens);

/// The rolling 30-day total of the states on the Ranking board titled `board` ("Overall": every state; a board
/// of no service or an unknown title: 0).
std::int64_t monthlyTotal(const std::vector<ProviderState> &states, const QString &board);

/// Whether a state's token figures are a reading of the logs: not before a scan ran, nor while home-folder
/// permission is missing. Where they are not, figures read "—" rather than a zero that looks measured.
bool isHistoryKnown(const ProviderState &state);
/// Whether a figure summed over `states` is a measurement: some of them have a known history, or there are no
/// states at all (a sum over nothing is a plain zero).
bool isAnyHistoryKnown(const std::vector<ProviderState> &states);
/// tokenText(`tokens`) when isAnyHistoryKnown(`states`), else "—".
QString knownTokenText(const std::vector<ProviderState> &states, std::int64_t tokens);

/// The one line a chart of the last `days` days shows in place of its lines or bars: nothing when one of `states`
/// has tokens in those days; "No usage read yet" while no history is known; else "No tokens in the last 30 days"
/// ("7 days", "6 months" for 180).
QString emptyChartText(const std::vector<ProviderState> &states, int days);

/// One line of the Dashboard's breakdown by model.
struct ModelRow {
    Provider provider = Provider::claude;
    /// The model as logged; "Model not logged" for records that name none.
    QString model;
    std::int64_t tokens = 0;
    /// Share of all models' tokens in the range, 0 to 1.
    double share = 0;
    /// At list prices; nothing where the history keeps no kinds (only daily totals).
    std::optional<Cost> cost;

    friend bool operator==(const ModelRow &, const ModelRow &) = default;
};

/// Tokens per model and service over the range, most first (ties: service order, then name), with their cost where
/// the state has its aggregates; models without tokens in the range are left out, as are states whose history is
/// not known.
std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, const RangeQuery &query);
/// modelRows() of the last `range` days, without costs where there are no aggregates.
std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, int range);

/// One line of the Dashboard's breakdown by project folder.
struct ProjectRow {
    /// The folder as logged, the home folder written "~" ("~/src/app"); "Folder not logged" for records without one.
    QString folder;
    /// The folder as logged; empty for records without one.
    QString path;
    /// The services that ran there, in service order.
    std::vector<Provider> providers;
    std::int64_t tokens = 0;
    Cost cost;
    /// Share of all folders' tokens in the range, 0 to 1.
    double share = 0;

    friend bool operator==(const ProjectRow &, const ProjectRow &) = default;
};

/// Tokens and cost per folder the sessions ran in over the range, both services' added up, most first (ties: by
/// folder); `home` is the folder written "~".
std::vector<ProjectRow> projectRows(
    const std::vector<ProviderState> &states, const RangeQuery &query, const QString &home);

/// `path` with `home` (or a folder below it) written "~" ("~", "~/src/app"); other paths as they are.
QString homeAbbreviated(const QString &path, const QString &home);

/// How many services show figures: live, from their logs or kept from before (connected, local history, stale);
/// not those waiting for access or with nothing found.
int connectedCount(const std::vector<ProviderState> &states);

/// "Connected Accounts (N)".
QString connectedCountText(int count);

} // namespace tokavane::Analytics
