// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageAggregates.h"

#include "core/PriceTable.h"
#include "core/Saturating.h"

#include <date/date.h>
#include <date/iso_week.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>
#include <unordered_map>

namespace tokavane
{

namespace
{

    using Quarter = std::chrono::duration<std::int64_t, std::ratio<900>>;
    // Bucket numbers here are counted in Quarter, so its 900 seconds must equal
    // UsageRow::bucketLength; changing one without the other stops the build.
    static_assert(Quarter(1) == UsageRow::bucketLength);

    /// Interns names into a table, 1 + their position; 0 for none.
    class Interner
    {
    public:
        explicit Interner(std::vector<std::string> &table)
            : m_table(table)
        {
        }
        // Names "a", "b", "a" give 1, 2, 1. A name that is present but empty is a name like any
        // other and gets an id of its own, not 0.
        std::uint32_t operator()(const std::optional<std::string> &name)
        {
            if (!name)
                return 0;
            // The id is worked out before the name is appended, so size + 1 is the place it is
            // about to take. For a name already known, try_emplace keeps the earlier id.
            const auto [it, inserted] = m_ids.try_emplace(*name, std::uint32_t(m_table.size() + 1));
            if (inserted)
                m_table.push_back(*name);
            return it->second;
        }

    private:
        // Ids are positions in this table, so it must not be reordered while names are still being
        // interned; sortTable runs only after the last one.
        std::vector<std::string> &m_table;
        std::unordered_map<std::string, std::uint32_t> m_ids;
    };

    auto rowKey(const UsageRow &r)
    {
        // The bucket comes first, so rows sorted by this key are in time order. rowsIn's binary
        // search, Periods and windowEstimate depend on that.
        return std::make_tuple(r.bucket, r.model, r.project, r.session, r.longPrompt);
    }

    /// Orders `table` by name and renumbers the ids that point into it.
    void sortTable(std::vector<std::string> &table, std::vector<UsageRow> &rows, std::uint32_t UsageRow::*field)
    {
        // order[i] is the old position of the name that moves to place i. For the table {"b",
        // "a"}, order becomes {1, 0} and newId {0, 2, 1}, so a row with id 1 ("b") ends with id 2.
        std::vector<std::uint32_t> order(table.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return table[a] < table[b]; });
        // Entry 0 stays 0, which keeps rows without a name as they are. The ids index this vector
        // unchecked, so each must be at most the table's size.
        std::vector<std::uint32_t> newId(table.size() + 1, 0);
        std::vector<std::string> sorted;
        sorted.reserve(table.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) {
            newId[order[i] + 1] = i + 1;
            // Moving out of the table has to wait until the sort is done, as its comparison reads
            // the names there.
            sorted.push_back(std::move(table[order[i]]));
        }
        table = std::move(sorted);
        for (UsageRow &row : rows)
            row.*field = newId[row.*field];
    }

    std::string_view nameIn(const std::vector<std::string> &table, std::uint32_t id)
    {
        // An id beyond the table reads as no name instead of reaching past the end. The view
        // points into the table, so it lasts only while the table is unchanged.
        return id == 0 || id > table.size() ? std::string_view() : std::string_view(table[id - 1]);
    }

    void addTo(UsageRow &row, const UsageRow &other)
    {
        // Both rows must have the same rowKey: the bucket, ids and prompt length of `row` are kept
        // and those of `other` ignored.
        row.kinds += other.kinds;
        row.totalTokens = saturatingSum(row.totalTokens, other.totalTokens);
        row.records = saturatingSum(row.records, other.records);
        row.firstAt = std::min(row.firstAt, other.firstAt);
        row.lastAt = std::max(row.lastAt, other.lastAt);
    }

    /// The daily totals of the 365 days ending with the day of `now`, filled by `add` for each (instant, tokens).
    template <typename Each>
    UsageSummary summaryOver(Instant now, const Calendar &calendar, Each each)
    {
        // Built from no samples, for its list of days; the totals are filled in below. The search
        // relies on that list ascending by date, with the day of `now` last.
        UsageSummary summary({}, now, calendar);
        std::vector<DailyUsage> &days = summary.last365Days;
        if (!days.empty()) {
            const Instant first = days.front().date;
            // The limit is the end of today and not `now`, so a record stamped later today still
            // counts while one from tomorrow does not.
            const Instant end = calendar.startOfNextDay(now);
            each([&](Instant at, std::int64_t tokens) {
                if (at < first || at >= end)
                    return;
                // Finds the first day that starts after `at`; the day before it holds the instant.
                // The check against `first` guarantees there is such a day, and comparing starts
                // works for days of 23 or 25 hours too.
                const auto next = std::upper_bound(
                    days.begin(), days.end(), at, [](Instant t, const DailyUsage &day) { return t < day.date; });
                DailyUsage &day = *std::prev(next);
                day.tokens = saturatingSum(day.tokens, tokens);
            });
        }
        // Capped at the number of days there are, so that the start of the month cannot fall
        // before the list.
        const std::size_t month = std::min<std::size_t>(30, days.size());
        summary.last30Days.assign(days.end() - std::ptrdiff_t(month), days.end());
        // The total covers the 30 days only, not the year.
        summary.totalTokens = 0;
        for (const DailyUsage &day : summary.last30Days)
            summary.totalTokens = saturatingSum(summary.totalTokens, day.tokens);
        summary.todayTokens = summary.last30Days.empty() ? 0 : summary.last30Days.back().tokens;
        return summary;
    }

    /// The period of a time grouping that holds an instant: its key and its bounds. Rows come in time order, so
    /// the calendar is asked once per period, not once per row.
    class Periods
    {
    public:
        Periods(UsageGrouping grouping, const Calendar &calendar)
            : m_grouping(grouping)
            , m_calendar(calendar)
        {
        }

        /// The index of the period holding `t` among those seen, a new one when `t` leaves the last.
        std::size_t of(Instant t)
        {
            // The last period's range is half-open: an instant equal to m_end belongs to the next
            // one.
            if (!m_starts.empty() && t >= m_start && t < m_end) {
                return m_current;
            }
            const CivilDate civil = m_calendar.civilDate(t);
            const date::year_month_day ymd{ date::year{ civil.year }, date::month{ civil.month },
                date::day{ civil.day } };
            const date::sys_days day{ ymd };
            std::string key;
            date::sys_days first;
            date::sys_days next;
            char text[32];
            switch (m_grouping) {
            case UsageGrouping::week: {
                // The week's year can differ from the calendar year: 1 January 2027 is a Friday
                // and gives "2026-W53", whose Monday is 28 December 2026.
                const iso_week::year_weeknum_weekday iso{ day };
                std::snprintf(text, sizeof text, "%04d-W%02u", int(iso.year()), unsigned(iso.weeknum()));
                first = date::sys_days{ iso.year() / iso.weeknum() / iso_week::mon };
                next = first + date::days{ 7 };
                break;
            }
            case UsageGrouping::month:
                std::snprintf(text, sizeof text, "%04d-%02u", civil.year, civil.month);
                first = date::sys_days{ ymd.year() / ymd.month() / 1 };
                // Adding the month to a year and month carries December into January of the next
                // year, and day 1 exists in every month.
                next = date::sys_days{ (ymd.year() / ymd.month() + date::months{ 1 }) / 1 };
                break;
            default:
                std::snprintf(text, sizeof text, "%04d-%02u-%02u", civil.year, civil.month, civil.day);
                first = day;
                next = day + date::days{ 1 };
                break;
            }
            key = text;
            // Both bounds are asked of the calendar as starts of civil days, not reached by adding
            // hours, so a period that contains a clock change keeps its true length.
            m_start = m_calendar.startOfDay(civilOf(first));
            m_end = m_calendar.startOfDay(civilOf(next));
            // A zone's odd day (midnight skipped) can put an instant before its period's start: it stays in it.
            if (t < m_start)
                m_start = t;
            // The range must end after `t` to hold it. For a week or month this fallback may cut
            // the range down to the rest of one day.
            if (m_end <= t)
                m_end = m_calendar.startOfNextDay(t);
            // A period whose range was cut short is met again by a later row. Looking its key up
            // returns the first entry; without this, one period would come out as two groups.
            for (std::size_t i = 0; i < m_keys.size(); ++i) {
                if (m_keys[i] == key) {
                    m_current = i;
                    return i;
                }
            }
            m_keys.push_back(key);
            m_starts.push_back(m_start);
            m_current = m_keys.size() - 1;
            return m_current;
        }

        std::vector<std::string> m_keys;
        std::vector<Instant> m_starts;

    private:
        static CivilDate civilOf(date::sys_days d)
        {
            const date::year_month_day ymd{ d };
            return CivilDate{ int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), 0 };
        }

        UsageGrouping m_grouping;
        // Held by reference, so the calendar must outlive this object.
        const Calendar &m_calendar;
        Instant m_start{};
        Instant m_end{};
        std::size_t m_current = 0;
    };

    /// A group as it is summed: tokens of known kind by model and prompt length, priced once each at the end
    /// (prices are linear in the tokens).
    struct Accumulator {
        UsageGroup group;
        bool empty = true;
        std::map<std::pair<std::uint32_t, bool>, std::pair<TokenKinds, std::int64_t>> byModel; // kinds, total

        void add(const UsageRow &row)
        {
            // A fresh group's times belong to no row, so the first row replaces them before the
            // minimum and maximum are taken.
            if (empty) {
                group.firstAt = row.firstAt;
                group.lastAt = row.lastAt;
                empty = false;
            }
            group.firstAt = std::min(group.firstAt, row.firstAt);
            group.lastAt = std::max(group.lastAt, row.lastAt);
            group.tokens = saturatingSum(group.tokens, row.totalTokens);
            group.kinds += row.kinds;
            // Operator [] starts a new pair at zero. The total is kept beside the kinds because a
            // row's total can exceed what its kinds add up to.
            auto &[kinds, total] = byModel[{ row.model, row.longPrompt }];
            kinds += row.kinds;
            total = saturatingSum(total, row.totalTokens);
        }

        void price(const UsageAggregates &aggregates, const UsagePricing &pricing)
        {
            // With a total of 100 and kinds adding up to 80, a known price covers the 80 and
            // leaves 20 unpriced; without a price all 100 are unpriced. Both sums start from zero,
            // so pricing a group again does not add to the earlier result.
            group.costUSD = 0;
            group.unpricedTokens = 0;
            for (const auto &[key, value] : byModel) {
                const auto &[kinds, total] = value;
                // An empty `pricing` gives no cost for any model, which makes every token
                // unpriced.
                const std::optional<double> cost
                    = pricing ? pricing(nameIn(aggregates.models, key.first), key.second, kinds) : std::nullopt;
                if (cost) {
                    group.costUSD += *cost;
                    // Kinds that add up to more than the total leave nothing unpriced, not a
                    // negative count.
                    group.unpricedTokens
                        = saturatingSum(group.unpricedTokens, std::max<std::int64_t>(0, total - kinds.sum()));
                } else {
                    group.unpricedTokens = saturatingSum(group.unpricedTokens, total);
                }
            }
        }
    };

    std::span<const UsageRow> rowsIn(const UsageAggregates &aggregates, Instant from, Instant to)
    {
        const std::span<const UsageRow> all(aggregates.rows);
        // A row belongs to the range when its quarter-hour starts in [from, to). From 10:05 to
        // 11:05 takes the buckets starting at 10:15 up to 11:00; the one begun at 10:00 is left
        // out whole.
        const std::int64_t first = std::chrono::ceil<Quarter>(from).time_since_epoch().count();
        const std::int64_t last = std::chrono::ceil<Quarter>(to).time_since_epoch().count(); // first bucket left out
        const auto begin = std::lower_bound(all.begin(), all.end(), first,
            [](const UsageRow &row, std::int64_t bucket) { return row.bucket < bucket; });
        // Searching from `begin` on makes a `to` before `from` give an empty span instead of a
        // negative length.
        const auto end = std::lower_bound(
            begin, all.end(), last, [](const UsageRow &row, std::int64_t bucket) { return row.bucket < bucket; });
        return all.subspan(std::size_t(begin - all.begin()), std::size_t(end - begin));
    }

} // namespace

std::int64_t UsageRow::unknownKindTokens() const
{
    // A total of 100 with kinds of 80 leaves 20 unknown; kinds of 120 leave 0.
    return std::max<std::int64_t>(0, saturatingSum(totalTokens, -kinds.sum()));
}

std::int64_t UsageRow::bucketOf(Instant t)
{
    // Floor, not truncation: second 899 is in bucket 0 and second 900 in bucket 1, while one
    // second before the epoch is in bucket -1.
    return std::chrono::floor<Quarter>(t).time_since_epoch().count();
}

bool UsageRow::isLongPrompt(const TokenKinds &kinds)
{
    // Output does not count towards the prompt, and a prompt of exactly longPromptTokens is not
    // long.
    return saturatingSum(kinds.input, kinds.cacheWrite5m, kinds.cacheWrite1h, kinds.cacheRead) > longPromptTokens;
}

Instant UsageAggregates::recentStart(Instant now)
{
    return std::chrono::floor<Quarter>(now - recentDays);
}

UsageAggregates UsageAggregates::fromSamples(
    Provider provider, std::span<const UsageSample> samples, Instant recentSince)
{
    UsageAggregates out;
    out.provider = provider;
    // Rounded down whatever the caller passes, because windowEstimate reads rows before this
    // instant and samples from it on. With 10:07 kept as it is, the 10:00 row would be taken whole
    // and its samples from 10:07 on counted again.
    out.recentSince = std::chrono::floor<Quarter>(recentSince);
    Interner model(out.models);
    Interner project(out.projects);
    Interner session(out.sessions);
    std::map<decltype(rowKey(UsageRow{})), UsageRow> rows;
    for (const UsageSample &s : samples) {
        UsageRow row;
        row.bucket = UsageRow::bucketOf(s.timestamp);
        row.model = model(s.model);
        row.project = project(s.project);
        row.session = session(s.sessionId);
        // Decided for each sample before merging: several short prompts in one quarter-hour may
        // add up to more than the limit and are still short.
        row.longPrompt = UsageRow::isLongPrompt(s.kinds);
        row.kinds = s.kinds;
        row.totalTokens = s.totalTokens;
        row.records = 1;
        row.firstAt = s.timestamp;
        row.lastAt = s.timestamp;
        // A sample with a new key becomes the row; later ones with that key are added to it.
        const auto [it, inserted] = rows.try_emplace(rowKey(row), row);
        if (!inserted)
            addTo(it->second, row);
        if (s.timestamp >= out.recentSince)
            out.recent.push_back(s);
    }
    out.rows.reserve(rows.size());
    for (auto &[key, row] : rows)
        out.rows.push_back(row);
    // Until here ids follow the order in which names first appeared; sorting the tables makes them
    // independent of the samples' order.
    sortTable(out.models, out.rows, &UsageRow::model);
    sortTable(out.projects, out.rows, &UsageRow::project);
    sortTable(out.sessions, out.rows, &UsageRow::session);
    // The map's order was by the old ids, so rows within a bucket have to be sorted again after
    // the renumbering.
    std::sort(
        out.rows.begin(), out.rows.end(), [](const UsageRow &a, const UsageRow &b) { return rowKey(a) < rowKey(b); });
    // Stable, so samples with equal timestamps stay in the order they were given.
    std::stable_sort(out.recent.begin(), out.recent.end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; });
    return out;
}

std::string_view UsageAggregates::modelOf(const UsageRow &row) const
{
    return nameIn(models, row.model);
}

std::string_view UsageAggregates::projectOf(const UsageRow &row) const
{
    return nameIn(projects, row.project);
}

std::string_view UsageAggregates::sessionOf(const UsageRow &row) const
{
    return nameIn(sessions, row.session);
}

UsageSummary UsageAggregates::summary(Instant now, const Calendar &calendar) const
{
    // A row's tokens go whole to the day in which its quarter-hour starts.
    return summaryOver(now, calendar, [&](const auto &add) {
        for (const UsageRow &row : rows)
            add(row.startsAt(), row.totalTokens);
    });
}

std::vector<ModelUsage> UsageAggregates::modelUsage(Instant now, const Calendar &calendar) const
{
    // Rows by model, then one summary per model that has tokens within the year, ordered by name with the unnamed
    // entry last (the model table is ordered by name).
    std::vector<std::vector<const UsageRow *>> byModel(models.size() + 1);
    // An id outside the table is counted with the unnamed entry instead of indexing past the end.
    for (const UsageRow &row : rows)
        byModel[row.model < byModel.size() ? row.model : 0].push_back(&row);
    std::vector<std::uint32_t> order(models.size() + 1);
    for (std::uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Entry 0, the unnamed one, stays out of the sort, as a - 1 would wrap around for it. The
    // rotation then moves it to the end: {0, 1, 2} becomes {1, 2, 0}.
    std::sort(order.begin() + 1, order.end(),
        [&](std::uint32_t a, std::uint32_t b) { return models[a - 1] < models[b - 1]; });
    std::rotate(order.begin(), order.begin() + 1, order.end());

    std::vector<ModelUsage> out;
    for (const std::uint32_t id : order) {
        if (byModel[id].empty())
            continue;
        UsageSummary s = summaryOver(now, calendar, [&](const auto &add) {
            for (const UsageRow *row : byModel[id])
                add(row->startsAt(), row->totalTokens);
        });
        const auto &days = s.last365Days;
        // A model whose tokens are all older than the year is dropped here.
        if (std::none_of(days.begin(), days.end(), [](const DailyUsage &d) { return d.tokens != 0; }))
            continue;
        ModelUsage usage;
        if (id != 0)
            usage.model = models[id - 1];
        usage.summary = std::move(s);
        out.push_back(std::move(usage));
    }
    return out;
}

UsageWindowEstimate UsageAggregates::windowEstimate(Instant now) const
{
    // Before `recent`, a quarter-hour's tokens stand as one message at its start: a window opens on a whole hour
    // and ends on one, so the quarter-hour a message lies in says which window holds it.
    std::vector<UsageMessage> messages;
    for (const UsageRow &row : rows) {
        const Instant at = row.startsAt();
        // Rows are in time order, so the first one at or after recentSince ends the loop; `recent`
        // supplies everything from there on.
        if (at >= recentSince)
            break;
        // Rows of one quarter-hour that differ in model, project or session are neighbours: 5, 10
        // and 20 tokens at 10:00 become one message of 35.
        if (!messages.empty() && messages.back().at == at)
            messages.back().tokens = saturatingSum(messages.back().tokens, row.totalTokens);
        else
            messages.push_back({ at, row.totalTokens });
    }
    // Appending `recent` keeps the messages in ascending time, as everything before it is earlier
    // than recentSince.
    messages.reserve(messages.size() + recent.size());
    for (const UsageSample &s : recent)
        messages.push_back({ s.timestamp, s.totalTokens });
    return UsageWindowEstimate(std::move(messages), now);
}

std::vector<UsageGroup> groupUsage(const UsageAggregates &aggregates, Instant from, Instant to, UsageGrouping grouping,
    const Calendar &calendar, const UsagePricing &pricing)
{
    const std::span<const UsageRow> rows = rowsIn(aggregates, from, to);
    std::vector<Accumulator> groups;
    const bool byTime
        = grouping == UsageGrouping::day || grouping == UsageGrouping::week || grouping == UsageGrouping::month;
    if (byTime) {
        Periods periods(grouping, calendar);
        for (const UsageRow &row : rows) {
            const std::size_t i = periods.of(row.startsAt());
            // Periods numbers new periods consecutively, so an unseen index equals groups.size()
            // and the resize adds exactly one group.
            if (i >= groups.size()) {
                groups.resize(i + 1);
                groups[i].group.key = periods.m_keys[i];
                groups[i].group.startsAt = periods.m_starts[i];
            }
            groups[i].add(row);
        }
    } else {
        const std::vector<std::string> &table = grouping == UsageGrouping::project ? aggregates.projects
            : grouping == UsageGrouping::session                                   ? aggregates.sessions
                                                                                   : aggregates.models;
        const auto field = grouping == UsageGrouping::project ? &UsageRow::project
            : grouping == UsageGrouping::session              ? &UsageRow::session
                                                              : &UsageRow::model;
        // Maps a name's id to its group's index, -1 until a row uses it, so names without rows in
        // the range produce no group.
        std::vector<std::int64_t> slot(table.size() + 1, -1);
        for (const UsageRow &row : rows) {
            const std::uint32_t id = row.*field <= table.size() ? row.*field : 0;
            if (slot[id] < 0) {
                slot[id] = std::int64_t(groups.size());
                groups.emplace_back().group.key = std::string(nameIn(table, id));
            }
            groups[std::size_t(slot[id])].add(row);
        }
        // These groups have no calendar period, so their start is their earliest record.
        for (Accumulator &g : groups)
            g.group.startsAt = g.group.firstAt;
    }
    std::vector<UsageGroup> out;
    out.reserve(groups.size());
    for (Accumulator &g : groups) {
        g.price(aggregates, pricing);
        out.push_back(std::move(g.group));
    }
    if (byTime) {
        // Periods are listed newest first; the other groupings by most tokens, with ties in key
        // order.
        std::sort(
            out.begin(), out.end(), [](const UsageGroup &a, const UsageGroup &b) { return a.startsAt > b.startsAt; });
    } else {
        std::sort(out.begin(), out.end(), [](const UsageGroup &a, const UsageGroup &b) {
            return a.tokens != b.tokens ? a.tokens > b.tokens : a.key < b.key;
        });
    }
    return out;
}

UsagePricing pricingOf(const PriceTable &table)
{
    // Captures the table by reference: it must outlive the returned function.
    return [&table](std::string_view model, bool longPrompt, const TokenKinds &kinds) {
        return table.price(model, longPrompt, kinds);
    };
}

UsageGroup totalUsage(const UsageAggregates &aggregates, Instant from, Instant to, const UsagePricing &pricing)
{
    Accumulator total;
    for (const UsageRow &row : rowsIn(aggregates, from, to))
        total.add(row);
    total.price(aggregates, pricing);
    // Set even when no row lies in the range; the group then has zero cost and zero unpriced
    // tokens.
    total.group.startsAt = from;
    return total.group;
}

} // namespace tokavane
