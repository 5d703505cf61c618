// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/Analytics.h"

#include "core/Saturating.h"
#include "core/UsageAggregates.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <map>

namespace tokavane::Analytics
{

// Derives the figures and texts of the analytics views from the provider states: totals, chart
// points, day labels, costs, and rows by model and by project. Functions that cut by time get
// their span from rangeBounds(), so costs and rows for one query cover the same days.
// isHistoryKnown() decides whether a state's history may be used for costs and rows, and whether a
// total reads as a number or as a dash. Token sums go through saturatingSum(), so a huge count
// stays at the limit instead of overflowing. The functions keep no state and leave their input
// unchanged.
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

    // The titles double as keys: rankingBoards() hands them out and monthlyTotal() finds a board
    // by its title. Both build the list through this function, so the texts match as long as the
    // language does not change in between.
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
    // Points come out service by service, each in the order of its day series, and not merged by
    // date.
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
    // The first state supplies the dates and the length of the result; the other states only add
    // tokens to it.
    std::vector<DailyUsage> result = states.front().summary.series(365);
    for (std::size_t s = 1; s < states.size(); ++s) {
        const std::vector<DailyUsage> series = states[s].summary.series(365);
        // Days are matched by position and not by date, so the series must start on the same day.
        // Where lengths differ, only the shared positions are added.
        const std::size_t n = std::min(series.size(), result.size());
        for (std::size_t i = 0; i < n; ++i)
            result[i].tokens = saturatingSum(result[i].tokens, series[i].tokens);
    }
    return result;
}

std::int64_t maxTokens(const std::vector<DailyUsage> &days)
{
    // Starts at 1 so that the result can be used as a divisor even when there are no days or all
    // are zero.
    std::int64_t best = 1;
    for (const DailyUsage &day : days)
        best = std::max(best, day.tokens);
    return best;
}

double heatIntensity(std::int64_t tokens, std::int64_t maxTokens)
{
    // A day without tokens gets a faint value of its own, clearly below the 0.2 at which used days
    // begin.
    if (tokens == 0)
        return 0.08;
    const double scale = double(std::max<std::int64_t>(maxTokens, 1));
    // Used days run from just above 0.2 up to 1: half of the maximum gives 0.5 * 0.8 + 0.2 = 0.6.
    // The cap matters when a day exceeds the maximum passed in.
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
        // Adds up the same day series that chartPoints() plots, so the total agrees with the chart
        // for the same range.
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
    // The days must be in ascending order with today last, as the label "Today" is put on the
    // final index whatever its date.
    const int last = int(days.size()) - 1;
    const auto civil = [&](int index) { return calendar.civilDate(days[std::size_t(index)]); };
    // The layout follows `range` and not the number of days passed in. Here each day gets its
    // weekday, and today is left for the end.
    if (range <= 7) {
        for (int i = 0; i < last; ++i) {
            // CivilDate counts from Sunday = 0; Qt from Monday = 1 to Sunday = 7.
            const unsigned weekday = civil(i).weekday;
            labels.push_back({ i, locale.standaloneDayName(weekday == 0 ? 7 : int(weekday), QLocale::ShortFormat) });
        }
    } else if (range <= 31) {
        std::vector<int> marks;
        // Steps back from today in whole weeks, so the marks share today's weekday. With 30 days
        // the last index is 29 and the marks are 22, 15, 8 and 1; inserting at the front puts them
        // in ascending order.
        for (int i = last - 7; i >= 0; i -= 7)
            marks.insert(marks.begin(), i);
        // No month has the number 0, so the first mark always carries a month name; later marks do
        // so only when the month changes, as in "Jun 24", "Jul 1", "8".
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
        // For 180 days the margin is 15 and the last index 179, so a first of the month is
        // labelled only up to index 164.
        for (int i = 0; i <= last - clear; ++i) {
            const CivilDate d = civil(i);
            if (d.day == 1)
                labels.push_back({ i, locale.standaloneMonthName(int(d.month), QLocale::ShortFormat) });
        }
    }
    labels.push_back({ last, QCoreApplication::translate("tokavane::Analytics", "Today") });
    return labels;
}

std::pair<Instant, Instant> rangeBounds(Instant now, const Calendar &calendar, int range)
{
    const Instant today = calendar.startOfDay(now);
    // Today is one of the days: a range of 7 starts six days back and ends at the start of
    // tomorrow. Ranges below 1 become 1 and those above 365 become 365.
    const int days = std::clamp(range, 1, 365);
    // If the calendar cannot work out the first day, the span shrinks to today alone.
    return { calendar.addDays(today, -(days - 1)).value_or(today), calendar.startOfNextDay(now) };
}

namespace
{

    UsagePricing pricingFor(const RangeQuery &query)
    {
        // Without prices an empty pricing is used, so callers need no separate path for it.
        return query.prices ? pricingOf(*query.prices) : UsagePricing();
    }

    QString dollarText(double usd)
    {
        return QLatin1Char('$') + fixedText(usd, 2);
    }

} // namespace

std::optional<Cost> rangeCost(const std::vector<ProviderState> &states, const RangeQuery &query)
{
    const auto [from, to] = rangeBounds(query.now, query.calendar, query.range);
    const UsagePricing pricing = pricingFor(query);
    std::optional<Cost> total;
    for (const ProviderState &state : states) {
        if (!isHistoryKnown(state) || !state.aggregates)
            continue;
        const UsageGroup usage = totalUsage(*state.aggregates, from, to, pricing);
        // The total comes into being with the first state that can be counted. An empty result
        // thus means that no state had usable history, which differs from a cost of $0.00.
        if (!total)
            total = Cost{};
        *total += Cost{ usage.costUSD, usage.unpricedTokens };
    }
    return total;
}

QString costText(const Cost &cost)
{
    if (cost.unpricedTokens <= 0)
        return dollarText(cost.usd);
    //: A cost that leaves some tokens out: "$9.73 + 11.1K unpriced tokens".
    return QCoreApplication::translate("tokavane::Analytics", "%1 + %2 unpriced tokens")
        .arg(dollarText(cost.usd), tokenText(cost.unpricedTokens));
}

QString shortCostText(const std::optional<Cost> &cost, std::int64_t tokens)
{
    // When the unpriced tokens make up the whole count, a dollar amount would say nothing, so a
    // dash is shown. With 500 tokens, 500 unpriced give the dash and 100 unpriced give the amount
    // with a "+". A count of zero still shows the amount.
    if (!cost || (cost->unpricedTokens >= tokens && tokens > 0))
        return QString(QChar(0x2014));
    return dollarText(cost->usd) + (cost->unpricedTokens > 0 ? QStringLiteral("+") : QString());
}

bool isHistoryKnown(const ProviderState &state)
{
    // History read earlier does not count while permission is missing, even if the state still
    // holds it.
    return state.hasHistory && state.health != SourceHealth::permissionRequired;
}

bool isAnyHistoryKnown(const std::vector<ProviderState> &states)
{
    // An empty list counts as known, so knownTokenText() then shows the number and not a dash.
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
        // One positive day in one service is enough to return an empty text, which setEmptyNote()
        // takes as the order to hide the note.
        if (std::any_of(series.begin(), series.end(), [](const DailyUsage &day) { return day.tokens > 0; }))
            return {};
    }
    // Tells "nothing has been read" from "read, but nothing used"; only the second may claim that
    // there were no tokens.
    if (!isAnyHistoryKnown(states))
        return QCoreApplication::translate("tokavane::Analytics", "No usage read yet");
    if (days == 180)
        return QCoreApplication::translate("tokavane::Analytics", "No tokens in the last 6 months");
    // The count is passed separately so that the translation can choose the plural form and fill
    // in %n.
    return QCoreApplication::translate("tokavane::Analytics", "No tokens in the last %n days", nullptr, days);
}

std::int64_t monthlyTotal(const std::vector<ProviderState> &states, const QString &board)
{
    const std::vector<Board> all = boards();
    const auto chosen = std::find_if(all.begin(), all.end(), [&](const Board &b) { return b.title == board; });
    // A title that matches no board gives 0 and no error.
    if (chosen == all.end())
        return 0;
    std::int64_t total = 0;
    for (const ProviderState &state : states) {
        // A board without a service holds an empty optional, which equals no provider, so its
        // total stays 0.
        if (chosen->everyService || chosen->service == state.provider)
            total = saturatingSum(total, state.summary.totalTokens);
    }
    return total;
}

int connectedCount(const std::vector<ProviderState> &states)
{
    // Every service that shows figures counts, whether they come live, from its logs or from before.
    return int(std::count_if(states.begin(), states.end(), [](const ProviderState &state) {
        return state.health == SourceHealth::connected || state.health == SourceHealth::localOnly
            || state.health == SourceHealth::stale;
    }));
}

QString connectedCountText(int count)
{
    return QCoreApplication::translate("tokavane::Analytics", "Connected Accounts (%1)").arg(count);
}

namespace
{

    QString modelName(const std::optional<std::string> &model)
    {
        // A missing name and an empty one get the same label, so the row is never blank.
        return model && !model->empty() ? QString::fromStdString(*model)
                                        : QCoreApplication::translate("tokavane::Analytics", "Model not logged");
    }

} // namespace

std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, const RangeQuery &query)
{
    std::vector<ModelRow> rows;
    std::int64_t total = 0;
    const auto [from, to] = rangeBounds(query.now, query.calendar, query.range);
    const UsagePricing pricing = pricingFor(query);
    for (const ProviderState &state : states) {
        if (!isHistoryKnown(state))
            continue;
        // Aggregates are preferred because they can be cut to the exact span and priced. Without
        // them the ready-made counts by model are used, and their rows carry no cost at all, as
        // opposed to a cost of zero.
        if (state.aggregates) {
            for (const UsageGroup &group :
                groupUsage(*state.aggregates, from, to, UsageGrouping::model, query.calendar, pricing)) {
                if (group.tokens <= 0)
                    continue;
                // The share stays 0 for now, since it needs the total over all services, known
                // only after the loop.
                rows.push_back({ state.provider, modelName(group.key), group.tokens, 0,
                    Cost{ group.costUSD, group.unpricedTokens } });
                total = saturatingSum(total, group.tokens);
            }
            continue;
        }
        for (const ModelUsage &usage : state.models) {
            const std::int64_t tokens = usage.tokens(query.range);
            if (tokens <= 0)
                continue;
            rows.push_back({ state.provider, modelName(usage.model), tokens, 0, std::nullopt });
            total = saturatingSum(total, tokens);
        }
    }
    // Ties are settled by provider and then by model name, so equal rows do not swap places
    // between refreshes.
    std::stable_sort(rows.begin(), rows.end(), [](const ModelRow &a, const ModelRow &b) {
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        if (a.provider != b.provider)
            return a.provider < b.provider;
        return a.model < b.model;
    });
    // With rows of 300 and 100 tokens the shares become 0.75 and 0.25. They are parts of the
    // listed rows, which leave out services whose history is not known.
    for (ModelRow &row : rows)
        row.share = total > 0 ? double(row.tokens) / double(total) : 0.0;
    return rows;
}

std::vector<ModelRow> modelRows(const std::vector<ProviderState> &states, int range)
{
    // The day series and the breakdown by model carry their own today: no clock is needed without aggregates.
    RangeQuery query;
    query.range = range;
    for (const ProviderState &state : states) {
        // Takes the last day of a series as today, so the result follows the data and not the
        // clock. If several states have a series, the last one in the list decides.
        if (!state.summary.last365Days.empty())
            query.now = state.summary.last365Days.back().date;
    }
    return modelRows(states, query);
}

QString homeAbbreviated(const QString &path, const QString &home)
{
    QString base = home;
    // Trailing slashes are dropped so that "/home/a/" and "/home/a" work alike; the length test
    // keeps a lone "/" from becoming empty.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    // With an empty or root home nearly every absolute path would match below and be shortened, so
    // paths are then left as they are.
    if (base.isEmpty() || base == QStringLiteral("/"))
        return path;
    if (path == base || path == base + u'/')
        return QStringLiteral("~");
    // The slash is part of the test so that "/home/ab" is not taken to lie in "/home/a". Cutting
    // only the base keeps the slash: "/home/a/x" becomes "~/x".
    if (path.startsWith(base + u'/'))
        return u'~' + path.mid(base.size());
    return path;
}

std::vector<ProjectRow> projectRows(
    const std::vector<ProviderState> &states, const RangeQuery &query, const QString &home)
{
    // Keyed by the full path, so a folder used with several services becomes one row with their
    // tokens and costs added.
    std::map<std::string, ProjectRow> byPath;
    std::int64_t total = 0;
    const auto [from, to] = rangeBounds(query.now, query.calendar, query.range);
    const UsagePricing pricing = pricingFor(query);
    for (const ProviderState &state : states) {
        if (!isHistoryKnown(state) || !state.aggregates)
            continue;
        for (const UsageGroup &group :
            groupUsage(*state.aggregates, from, to, UsageGrouping::project, query.calendar, pricing)) {
            if (group.tokens <= 0)
                continue;
            ProjectRow &row = byPath[group.key];
            // States are handled one after another, so comparing with the last entry is enough to
            // list a service once, provided that each service has a single state.
            if (row.providers.empty() || row.providers.back() != state.provider)
                row.providers.push_back(state.provider);
            row.tokens = saturatingSum(row.tokens, group.tokens);
            row.cost += Cost{ group.costUSD, group.unpricedTokens };
            total = saturatingSum(total, group.tokens);
        }
    }
    std::vector<ProjectRow> rows;
    rows.reserve(byPath.size());
    // Names and shares are filled in only now, when the merging is done and the total is final.
    for (auto &[path, row] : byPath) {
        row.path = QString::fromStdString(path);
        // The empty path collects the usage that has no folder; it keeps its row, so the shares
        // still add up to the whole.
        row.folder = path.empty() ? QCoreApplication::translate("tokavane::Analytics", "Folder not logged")
                                  : homeAbbreviated(row.path, home);
        row.share = total > 0 ? double(row.tokens) / double(total) : 0.0;
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const ProjectRow &a, const ProjectRow &b) {
        if (a.tokens != b.tokens)
            return a.tokens > b.tokens;
        return a.folder < b.folder;
    });
    return rows;
}

} // namespace tokavane::Analytics
