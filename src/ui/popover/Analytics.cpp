// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/Analytics.h"

#include "core/Saturating.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>

namespace tokavane::Analytics
{

QString rangeLabel(int range)
{
    switch (range) {
    case 7:
        return QCoreApplication::translate("tokavane::Analytics", "7D");
    case 30:
        return QCoreApplication::translate("tokavane::Analytics", "30D");
    case 180:
        return QCoreApplication::translate("tokavane::Analytics", "6M");
    default:
        return QCoreApplication::translate("tokavane::Analytics", "%1D", "a range of days").arg(range);
    }
}

namespace
{

    /// A Ranking board: every service, one service, or one Tokavane does not read yet (no service).
    struct Board {
        QString title;
        bool everyService = false;
        std::optional<Provider> service;
    };

    std::vector<Board> boards()
    {
        return { { QCoreApplication::translate("tokavane::Analytics", "Overall"), true, std::nullopt },
            { providerName(Provider::claude), false, Provider::claude },
            { providerName(Provider::codex), false, Provider::codex },
            { QStringLiteral("Gemini"), false, std::nullopt } };
    }

} // namespace

QStringList rankingBoards()
{
    QStringList titles;
    for (const Board &board : boards())
        titles << board.title;
    return titles;
}

std::vector<ChartPoint> chartPoints(const std::vector<ProviderState> &states, int range)
{
    std::vector<ChartPoint> points;
    for (const ProviderState &state : states) {
        const QString name = providerName(state.provider);
        for (const DailyUsage &day : state.summary.series(range))
            points.push_back(ChartPoint{ name, day.date, day.tokens });
    }
    return points;
}

std::vector<DailyUsage> combinedDays(const std::vector<ProviderState> &states)
{
    if (states.empty())
        return {};
    std::vector<DailyUsage> result = states.front().summary.series(365);
    for (std::size_t s = 1; s < states.size(); ++s) {
        const std::vector<DailyUsage> series = states[s].summary.series(365);
        const std::size_t n = std::min(series.size(), result.size());
        for (std::size_t i = 0; i < n; ++i)
            result[i].tokens = saturatingSum(result[i].tokens, series[i].tokens);
    }
    return result;
}

std::int64_t maxTokens(const std::vector<DailyUsage> &days)
{
    std::int64_t best = 1;
    for (const DailyUsage &day : days)
        best = std::max(best, day.tokens);
    return best;
}

double heatIntensity(std::int64_t tokens, std::int64_t maxTokens)
{
    if (tokens == 0)
        return 0.08;
    const double scale = double(std::max<std::int64_t>(maxTokens, 1));
    return std::min(1.0, double(tokens) / scale * 0.8 + 0.2);
}

std::int64_t todayTotal(const std::vector<ProviderState> &states)
{
    std::int64_t total = 0;
    for (const ProviderState &state : states)
        total = saturatingSum(total, state.summary.todayTokens);
    return total;
}

std::int64_t thirtyDayTotal(const std::vector<ProviderState> &states)
{
    std::int64_t total = 0;
    for (const ProviderState &state : states)
        total = saturatingSum(total, state.summary.totalTokens);
    return total;
}

std::int64_t rangeTotal(const std::vector<ProviderState> &states, int range)
{
    std::int64_t total = 0;
    for (const ProviderState &state : states) {
        for (const DailyUsage &day : state.summary.series(range))
            total = saturatingSum(total, day.tokens);
    }
    return total;
}

QString rangeTotalTitle(int range)
{
    //: The total of the tokens over the chosen range; %1 is the range's label ("7D", "30D", "6M").
    return QCoreApplication::translate("tokavane::Analytics", "%1 Total").arg(rangeLabel(range));
}

std::vector<DayLabel> dayLabels(const std::vector<Instant> &days, const Calendar &calendar, int range)
{
    std::vector<DayLabel> labels;
    if (days.empty())
        return labels;
    const QLocale locale = QLocale::system();
    const int last = int(days.size()) - 1;
    const auto civil = [&](int index) { return calendar.civilDate(days[std::size_t(index)]); };
    if (range <= 7) {
        for (int i = 0; i < last; ++i) {
            // CivilDate counts from Sunday = 0; Qt from Monday = 1 to Sunday = 7.
            const unsigned weekday = civil(i).weekday;
            labels.push_back({ i, locale.standaloneDayName(weekday == 0 ? 7 : int(weekday), QLocale::ShortFormat) });
        }
    } else if (range <= 31) {
        std::vector<int> marks;
        for (int i = last - 7; i >= 0; i -= 7)
            marks.insert(marks.begin(), i);
        unsigned month = 0;
        for (int i : marks) {
            const CivilDate d = civil(i);
            labels.push_back({ i,
                d.month == month
                    ? QString::number(d.day)
                    : locale.standaloneMonthName(int(d.month), QLocale::ShortFormat) + u' ' + QString::number(d.day) });
            month = d.month;
        }
    } else {
        // A month's name is some 20 px wide and a day of 180 under 2 px: keep a fortnight clear of "Today".
        const int clear = std::max(2, range / 12);
        for (int i = 0; i <= last - clear; ++i) {
            const CivilDate d = civil(i);
            if (d.day == 1)
                labels.push_back({ i, locale.standaloneMonthName(int(d.month), QLocale::ShortFormat) });
        }
    }
    labels.push_back({ last, QCoreApplication::translate("tokavane::Analytics", "Today") });
    return labels;
}

QString hypotheticalCost(const std::vector<ProviderState> &states)
{
    const double cost = double(thirtyDayTotal(states)) * 0.000003;
    return QLatin1Char('$') + fixedText(cost, 2);
}

bool isHistoryKnown(const ProviderState &state)
{
    return state.hasHistory && state.health != SourceHealth::permissionRequired;
}

bool isAnyHistoryKnown(const std::vector<ProviderState> &states)
{
    return states.empty()
        || std::any_of(states.begin(), states.end(), [](const ProviderState &s) { return isHistoryKnown(s); });
}

QString knownTokenText(const std::vector<ProviderState> &states, std::int64_t tokens)
{
    return isAnyHistoryKnown(states) ? tokenText(tokens) : QString(QChar(0x2014));
}

QString emptyChartText(const std::vector<ProviderState> &states, int days)
{
    for (const ProviderState &state : states) {
        const auto series = state.summary.series(days);
        if (std::any_of(series.begin(), series.end(), [](const DailyUsage &day) { return day.tokens > 0; }))
            return {};
    }
    if (!isAnyHistoryKnown(states))
        return QCoreApplication::translate("tokavane::Analytics", "No usage read yet");
    if (days == 180)
        return QCoreApplication::translate("tokavane::Analytics", "No tokens in the last 6 months");
    return QCoreApplication::translate("tokavane::Analytics", "No tokens in the last %n days", nullptr, days);
}

std::int64_t monthlyTotal(const std::vector<ProviderState> &states, const QString &board)
{
    const std::vector<Board> all = boards();
    const auto chosen = std::find_if(all.begin(), all.end(), [&](const Board &b) { return b.title == board; });
    if (chosen == all.end())
        return 0;
    std::int64_t total = 0;
    for (const ProviderState &state : states) {
        if (chosen->everyService || chosen->service == state.provider)
            total = saturatingSum(total, state.summary.totalTokens);
    }
    return total;
}

int connectedCount(const std::vector<ProviderState> &states)
{
    return int(std::count_if(states.begin(), states.end(),
        [](const ProviderState &state) { return state.health == SourceHealth::connected; }));
}

QString connectedCountText(int count)
{
    return QCoreApplication::translate("tokavane::Analytics", "Connected Accounts (%1)").arg(count);
}

std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, int range)
{
    std::vector<ModelRow> rows;
    std::int64_t total = 0;
    for (const ProviderState &state : states) {
        if (!isHistoryKnown(state))
            continue;
        for (const ModelUsage &usage : state.models) {
            const std::int64_t tokens = usage.tokens(range);
            if (tokens <= 0)
                continue;
            rows.push_back({ state.provider,
                usage.model ? QString::fromStdString(*usage.model)
                            : QCoreApplication::translate("tokavane::Analytics", "Model not logged"),
                tokens, 0 });
            total = saturatingSum(total, tokens);
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ModelRow &a, const ModelRow &b) {
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        if (a.provider != b.provider)
            return a.provider < b.provider;
        return a.model < b.model;
    });
    for (ModelRow &row : rows)
        row.share = total > 0 ? double(row.tokens) / double(total) : 0.0;
    return rows;
}

} // namespace tokavane::Analytics
