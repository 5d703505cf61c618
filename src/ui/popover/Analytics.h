// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/DailyUsage.h"
#include "store/ProviderState.h"
#include "ui/charts/ChartPoint.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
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

/// The 30-day total priced at a flat 3 dollars per million tokens, as "$%.2f".
QString hypotheticalCost(const std::vector<ProviderState> &states);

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

    friend bool operator==(const ModelRow &, const ModelRow &) = default;
};

/// Tokens per model and service over the last `range` days, most first (ties: service order, then name); models
/// without tokens in the range are left out, as are states whose history is not known.
std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, int range);

/// How many states have the health connected.
int connectedCount(const std::vector<ProviderState> &states);

/// "Connected Accounts (N)".
QString connectedCountText(int count);

} // namespace tokavane::Analytics
