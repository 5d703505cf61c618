// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

/// The 30-day total priced at a flat 3 dollars per million tokens, as "$%.2f".
QString hypotheticalCost(const std::vector<ProviderState> &states);

/// The rolling 30-day total of the states that match `board` ("Overall" matches every state).
std::int64_t monthlyTotal(const std::vector<ProviderState> &states, const QString &board);

/// How many states have the health connected.
int connectedCount(const std::vector<ProviderState> &states);

/// "Connected Accounts (N)".
QString connectedCountText(int count);

} // namespace tokavane::Analytics
