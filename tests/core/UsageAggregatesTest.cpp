// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageAggregates.h"
#include "support/UsageSamples.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

using namespace tokavane;
using namespace std::chrono;

namespace
{

using test::localAt;

Instant utc(int y, unsigned m, unsigned d, int h, int min, int sec = 0)
{
    return localAt("UTC", y, m, d, h, min, sec);
}

UsageSample record(Instant at, TokenKinds kinds, std::optional<std::string> model = "claude-sonnet-4-5",
    std::optional<std::string> project = "/home/u/app", std::optional<std::string> session = "s1")
{
    UsageSample s = test::sampleAt(Provider::claude, at, kinds.sum(), std::move(model));
    s.kinds = kinds;
    s.project = std::move(project);
    s.sessionId = std::move(session);
    return s;
}

/// A year and a half of records at odd minutes, with and without models, a few ahead of `now`.
std::vector<UsageSample> history(Instant now)
{
    std::mt19937_64 random(42);
    const std::vector<std::optional<std::string>> models = { "claude-opus-4-1", "claude-sonnet-4-5", std::nullopt };
    std::vector<UsageSample> out;
    for (int i = 0; i < 4000; ++i) {
        // Denser near `now`, so that the running window, its pace and the last week have records.
        const auto back = i % 4 == 0 ? minutes(std::int64_t(random() % (60 * 24 * 540)))
                                     : minutes(std::int64_t(random() % (60 * 24 * 10)));
        const Instant at = now - back + seconds(std::int64_t(random() % 60)) - minutes(3);
        TokenKinds kinds{ std::int64_t(random() % 1000), std::int64_t(random() % 500), 0, 0,
            std::int64_t(random() % 100'000) };
        out.push_back(record(at, kinds, models[random() % models.size()], "/p" + std::to_string(random() % 3),
            "s" + std::to_string(i / 50)));
    }
    out.push_back(record(now + minutes(10), { 5, 5, 0, 0, 0 })); // later today: counts for today only
    out.push_back(record(now + hours(30), { 9, 9, 0, 0, 0 })); // a clock ahead of ours
    return out;
}

} // namespace

// The figures of the views, made from the rows and the recent records, against the same figures made from every
// record: equal in zones with a quarter-hour offset and with a half-hour daylight-saving shift.
TEST(UsageAggregates, GiveTheFiguresOfEveryRecord)
{
    for (const char *zone : { "UTC", "America/New_York", "Asia/Kathmandu", "Australia/Lord_Howe" }) {
        SCOPED_TRACE(zone);
        const Calendar calendar = *Calendar::named(zone);
        for (const Instant now : { utc(2026, 12, 18, 9, 7), utc(2026, 4, 5, 15, 44, 59) }) {
            std::vector<UsageSample> samples = history(now);
            const UsageAggregates aggregates
                = UsageAggregates::fromSamples(Provider::claude, samples, UsageAggregates::recentStart(now));
            EXPECT_LT(aggregates.rows.size(), samples.size());
            EXPECT_EQ(aggregates.summary(now, calendar), UsageSummary(samples, now, calendar));
            EXPECT_EQ(aggregates.modelUsage(now, calendar), ModelUsage::breakdown(samples, now, calendar));
            const UsageWindowEstimate expected(samples, now);
            ASSERT_TRUE(expected.current && expected.largestCompleted);
            EXPECT_EQ(aggregates.windowEstimate(now), expected);
        }
    }
}

// Rows, string tables and the recent records: one row per quarter-hour, model, project, session and prompt length.
TEST(UsageAggregates, RowsPerQuarterHourAndKey)
{
    const std::vector<UsageSample> samples = {
        record(utc(2026, 12, 18, 10, 14, 59), { 1, 2, 3, 4, 5 }),
        record(utc(2026, 12, 18, 10, 0), { 10, 0, 0, 0, 0 }),
        record(utc(2026, 12, 18, 10, 15), { 100, 0, 0, 0, 0 }), // the next quarter-hour
        record(utc(2026, 12, 18, 10, 5), { 0, 1, 0, 0, 200'000 }), // a prompt of 200,000 is not long
        record(utc(2026, 12, 18, 10, 6), { 1, 1, 0, 0, 200'000 }), // 200,001 is
        record(utc(2026, 12, 18, 10, 7), { 7, 0, 0, 0, 0 }, std::nullopt, std::nullopt, std::nullopt),
    };
    const UsageAggregates a = UsageAggregates::fromSamples(Provider::claude, samples, utc(2026, 12, 18, 10, 14));
    ASSERT_EQ(a.rows.size(), 4u);
    EXPECT_EQ(a.rows[0].startsAt(), utc(2026, 12, 18, 10, 0));
    EXPECT_EQ(a.rows[0].model, 0u) << "the row that names nothing comes first";
    EXPECT_EQ(a.rows[0].totalTokens, 7);
    const UsageRow &joined = a.rows[1];
    EXPECT_EQ(a.modelOf(joined), "claude-sonnet-4-5");
    EXPECT_EQ(a.projectOf(joined), "/home/u/app");
    EXPECT_EQ(a.sessionOf(joined), "s1");
    EXPECT_FALSE(joined.longPrompt);
    EXPECT_EQ(joined.kinds, (TokenKinds{ 11, 3, 3, 4, 200'005 }));
    EXPECT_EQ(joined.records, 3);
    EXPECT_EQ(joined.firstAt, utc(2026, 12, 18, 10, 0));
    EXPECT_EQ(joined.lastAt, utc(2026, 12, 18, 10, 14, 59));
    EXPECT_TRUE(a.rows[2].longPrompt);
    EXPECT_EQ(a.rows[3].startsAt(), utc(2026, 12, 18, 10, 15));
    EXPECT_EQ(a.recentSince, utc(2026, 12, 18, 10, 0)) << "rounded down to its quarter-hour";
    EXPECT_EQ(a.recent.size(), samples.size());
    EXPECT_TRUE(std::is_sorted(a.recent.begin(), a.recent.end(),
        [](const UsageSample &x, const UsageSample &y) { return x.timestamp < y.timestamp; }));
}

// Groups by period in a zone, by project, session and model; their order, keys, bounds and that they add up.
TEST(UsageAggregates, GroupsByPeriodAndByName)
{
    const std::vector<UsageSample> samples = {
        // A session across midnight in Tokyo (UTC+9): 23:30 on 31 December and 00:30 on 1 January there.
        record(utc(2026, 12, 31, 14, 30), { 100, 0, 0, 0, 0 }, "m1", "/a", "night"),
        record(utc(2026, 12, 31, 15, 30), { 10, 0, 0, 0, 0 }, "m1", "/a", "night"),
        // Monday 4 January 2027 in Tokyo: the first ISO week of 2027 (1 January is a Friday, in 2026-W53).
        record(utc(2027, 1, 3, 15, 0), { 1, 0, 0, 0, 0 }, "m2", "/b", "day"),
        // 30 November 23:30 UTC is 1 December in Tokyo.
        record(utc(2026, 11, 30, 23, 30), { 1000, 0, 0, 0, 0 }, "m2", "/b", "old"),
    };
    const UsageAggregates a = UsageAggregates::fromSamples(Provider::claude, samples, {});
    const Calendar tokyo = *Calendar::named("Asia/Tokyo");
    const Instant from = localAt("Asia/Tokyo", 2026, 11, 1, 0, 0);
    const Instant to = localAt("Asia/Tokyo", 2027, 2, 1, 0, 0);

    struct Expected {
        std::string key;
        std::int64_t tokens;
    };
    const auto keys = [&](UsageGrouping g) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        std::int64_t sum = 0;
        for (const UsageGroup &group : groupUsage(a, from, to, g, tokyo)) {
            out.emplace_back(group.key, group.tokens);
            sum += group.tokens;
            EXPECT_EQ(group.unpricedTokens, group.tokens) << "no prices: nothing priced";
        }
        EXPECT_EQ(sum, 1111);
        return out;
    };
    using List = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_EQ(keys(UsageGrouping::day),
        (List{ { "2027-01-04", 1 }, { "2027-01-01", 10 }, { "2026-12-31", 100 }, { "2026-12-01", 1000 } }));
    EXPECT_EQ(keys(UsageGrouping::week), (List{ { "2027-W01", 1 }, { "2026-W53", 110 }, { "2026-W49", 1000 } }));
    EXPECT_EQ(keys(UsageGrouping::month), (List{ { "2027-01", 11 }, { "2026-12", 1100 } }));
    EXPECT_EQ(keys(UsageGrouping::session), (List{ { "old", 1000 }, { "night", 110 }, { "day", 1 } }));
    EXPECT_EQ(keys(UsageGrouping::project), (List{ { "/b", 1001 }, { "/a", 110 } }));
    EXPECT_EQ(keys(UsageGrouping::model), (List{ { "m2", 1001 }, { "m1", 110 } }));

    const std::vector<UsageGroup> weeks = groupUsage(a, from, to, UsageGrouping::week, tokyo);
    EXPECT_EQ(weeks[1].startsAt, localAt("Asia/Tokyo", 2026, 12, 28, 0, 0)) << "the week's Monday";
    EXPECT_EQ(weeks[1].firstAt, utc(2026, 12, 31, 14, 30));
    EXPECT_EQ(weeks[1].lastAt, utc(2026, 12, 31, 15, 30));
    const std::vector<UsageGroup> night = groupUsage(a, from, to, UsageGrouping::session, tokyo);
    EXPECT_EQ(night[1].firstAt, utc(2026, 12, 31, 14, 30));

    // [from, to) by quarter-hour: the edges.
    EXPECT_EQ(totalUsage(a, utc(2026, 12, 31, 14, 30), utc(2026, 12, 31, 15, 30)).tokens, 100);
    EXPECT_EQ(totalUsage(a, utc(2026, 12, 31, 14, 31), utc(2026, 12, 31, 15, 31)).tokens, 10)
        << "a quarter-hour starting before `from` is left out, one starting before `to` is in";
    EXPECT_TRUE(groupUsage(a, to, to + days(1), UsageGrouping::day, tokyo).empty());
}

// Each row priced with its model and prompt length; a model without a price and tokens of unknown kind stay out of
// the cost and are counted as unpriced.
TEST(UsageAggregates, PricesRowsByModelAndPromptLength)
{
    UsageSample converted = record(utc(2026, 12, 18, 11, 0), { 0, 0, 0, 0, 0 }, "priced");
    converted.totalTokens = 500; // from an older index: kinds unknown
    const std::vector<UsageSample> samples = {
        record(utc(2026, 12, 18, 10, 0), { 100'000, 0, 0, 0, 0 }, "priced"),
        record(utc(2026, 12, 18, 10, 1), { 100'000, 0, 0, 0, 150'000 }, "priced"), // long
        record(utc(2026, 12, 18, 10, 2), { 7, 0, 0, 0, 0 }, "free-for-nobody"),
        converted,
    };
    const UsageAggregates a = UsageAggregates::fromSamples(Provider::claude, samples, {});
    std::vector<std::tuple<std::string, bool, TokenKinds>> asked;
    const UsagePricing pricing
        = [&](std::string_view model, bool longPrompt, const TokenKinds &kinds) -> std::optional<double> {
        asked.emplace_back(std::string(model), longPrompt, kinds);
        if (model != "priced")
            return std::nullopt;
        const double perMillion = longPrompt ? 6.0 : 3.0;
        return double(kinds.input + kinds.cacheRead) / 1e6 * perMillion;
    };
    const UsageGroup day = totalUsage(a, utc(2026, 12, 18, 0, 0), utc(2026, 12, 19, 0, 0), pricing);
    EXPECT_EQ(day.tokens, 350'507);
    EXPECT_DOUBLE_EQ(day.costUSD, 0.3 + 1.5);
    EXPECT_EQ(day.unpricedTokens, 7 + 500);
    EXPECT_EQ(day.kinds, (TokenKinds{ 200'007, 0, 0, 0, 150'000 }));
    EXPECT_EQ(asked.size(), 3u) << "once per model and prompt length";
}
