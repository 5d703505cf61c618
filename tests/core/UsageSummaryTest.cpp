// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageSummary.h"
#include "support/UsageSamples.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// The two ends of the token count's range, from which the saturation rows step one or more past
// the edge.
constexpr std::int64_t maxTokens = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minTokens = std::numeric_limits<std::int64_t>::min();

using test::localAt;

// Every sample gets the same provider, so the tests below vary only the time and the token count.
UsageSample sample(Instant t, std::int64_t total)
{
    return test::sampleAt(Provider::codex, t, total);
}

/// The entry of `days` for the local date, or nothing.
std::optional<std::int64_t> tokensOn(const std::vector<DailyUsage> &days, Instant dayStart)
{
    for (const DailyUsage &day : days) {
        // The match is on the exact instant, so callers must pass a local midnight from the
        // calendar. An empty result means the day is not listed at all, which differs from a
        // listed day with zero tokens.
        if (day.date == dayStart)
            return day.tokens;
    }
    return std::nullopt;
}

} // namespace

TEST(UsageSummary, EmptyHasAFullYearOfZeroDays)
{
    const Calendar calendar = Calendar::utc();
    // Noon rather than midnight, so the date checks below show that entries carry the start of the
    // day and not the time passed in.
    const UsageSummary summary({}, Instant{ date::sys_days{ date::year{ 2025 } / 6 / 1 } } + hours{ 12 }, calendar);
    ASSERT_EQ(summary.last365Days.size(), 365u);
    ASSERT_EQ(summary.last30Days.size(), 30u);
    for (const DailyUsage &day : summary.last365Days)
        EXPECT_EQ(day.tokens, 0);
    EXPECT_EQ(summary.totalTokens, 0);
    EXPECT_EQ(summary.todayTokens, 0);
    EXPECT_EQ(summary.last365Days.back().date, Instant{ date::sys_days{ date::year{ 2025 } / 6 / 1 } });
    // Today is one of the 365 days, so the oldest entry is 364 days back: 2 June 2024, not 1 June.
    EXPECT_EQ(summary.last365Days.front().date, Instant{ date::sys_days{ date::year{ 2024 } / 6 / 2 } });
}

// Today is the 25-hour day at the end of summer time in Berlin, and the year behind it holds the 23-hour day and
// the previous 25-hour day. Each row places one sample and says where it must count.
TEST(UsageSummary, WindowEdgesInADaylightSavingZone)
{
    const char *tz = "Europe/Berlin";
    const Calendar calendar = Calendar::named(tz).value();
    const Instant now = localAt(tz, 2024, 10, 27, 12, 0);

    struct Row {
        const char *what;
        Instant at;
        // The list runs oldest first and today is entry 364, so day -n sits at 364 - n; 31 March
        // is 210 days back, giving 154.
        int dayIndex; ///< index into last365Days, or -1 for nowhere
    };
    const Row rows[] = {
        { "today 00:00", localAt(tz, 2024, 10, 27, 0, 0), 364 },
        { "today 23:30, after 24 hours of the 25-hour day", localAt(tz, 2024, 10, 27, 23, 30), 364 },
        { "later than now on the same day", now + hours{ 5 }, 364 },
        { "tomorrow 00:00", localAt(tz, 2024, 10, 28, 0, 0), -1 },
        { "23:59 of day -29", localAt(tz, 2024, 9, 28, 23, 59), 335 },
        { "00:00 of day -30", localAt(tz, 2024, 9, 27, 0, 0), 334 },
        { "the 23-hour day, 23:30", localAt(tz, 2024, 3, 31, 23, 30), 364 - 210 },
        { "the 23-hour day, 00:00", localAt(tz, 2024, 3, 31, 0, 0), 364 - 210 },
        { "the day before it, 23:59:59", localAt(tz, 2024, 3, 30, 23, 59, 59), 364 - 211 },
        { "00:00 of day -364", localAt(tz, 2023, 10, 29, 0, 0), 0 },
        { "25-hour day -364, 23:30", localAt(tz, 2023, 10, 29, 23, 30), 0 },
        { "23:59:59 of day -365", localAt(tz, 2023, 10, 28, 23, 59, 59), -1 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // With a single sample per summary, a wrong figure can only come from where that sample
        // was placed.
        const std::vector<UsageSample> samples{ sample(row.at, 7) };
        const UsageSummary summary(samples, now, calendar);
        ASSERT_EQ(summary.last365Days.size(), 365u);
        // Checking all the entries, not just the expected one, also catches a sample counted on
        // two days or on a neighbour.
        for (int i = 0; i < 365; ++i)
            EXPECT_EQ(summary.last365Days[std::size_t(i)].tokens, i == row.dayIndex ? 7 : 0) << "day " << i;
        // The last thirty days start at day -29, which is entry 364 - 29 = 335. Row values of -1
        // fall below it too, so they expect no tokens and no listed day.
        const bool inLast30 = row.dayIndex >= 335;
        EXPECT_EQ(summary.totalTokens, inLast30 ? 7 : 0);
        EXPECT_EQ(summary.todayTokens, row.dayIndex == 364 ? 7 : 0);
        EXPECT_EQ(tokensOn(summary.last30Days, calendar.startOfDay(row.at)).has_value(), inLast30);
    }

    // The list itself: local midnights, oldest first, with the 23- and 25-hour days where they belong.
    const UsageSummary summary({}, now, calendar);
    for (std::size_t i = 0; i < 365; ++i) {
        const Instant d = summary.last365Days[i].date;
        EXPECT_EQ(calendar.startOfDay(d), d);
        if (i > 0) {
            const auto length = d - summary.last365Days[i - 1].date;
            // The gap between two starts is the length of the earlier day, so each odd length
            // shows up one entry late: day 0 has 25 hours and is seen at i = 1, day 154 has 23 and
            // is seen at i = 155. Today's own 25 hours have no later entry to measure against.
            const hours expected = i == 1 ? hours{ 25 } : i == 364 - 210 + 1 ? hours{ 23 } : hours{ 24 };
            EXPECT_EQ(length, expected) << "day " << i;
        }
    }
    EXPECT_EQ(summary.last365Days.back().date, localAt(tz, 2024, 10, 27, 0, 0));
    EXPECT_EQ(summary.last30Days.front().date, localAt(tz, 2024, 9, 28, 0, 0));
}

TEST(UsageSummary, SumsPerDayAndOverThirtyDays)
{
    const char *tz = "America/New_York";
    const Calendar calendar = Calendar::named(tz).value();
    // The evening time leaves the 23:30 sample later than now, yet it still counts towards today
    // because the day is taken whole: 10 + 20 = 30.
    const Instant now = localAt(tz, 2024, 3, 10, 20, 0); // the 23-hour day
    const std::vector<UsageSample> samples{
        sample(localAt(tz, 2024, 3, 10, 0, 30), 10), sample(localAt(tz, 2024, 3, 10, 23, 30), 20),
        sample(localAt(tz, 2024, 3, 9, 12, 0), 5),
        sample(localAt(tz, 2024, 3, 9, 13, 0), -2), // counts are taken as logged
        sample(localAt(tz, 2024, 2, 10, 12, 0), 1000), // day -29
        sample(localAt(tz, 2024, 2, 9, 12, 0), 9999), // day -30: only in the year
    };
    const UsageSummary summary(samples, now, calendar);
    EXPECT_EQ(summary.todayTokens, 30);
    // Entry 29 is today, so 28 is yesterday, where the negative sample lowers the sum: 5 - 2 = 3.
    EXPECT_EQ(summary.last30Days[28].tokens, 3);
    EXPECT_EQ(summary.last30Days.front().tokens, 1000);
    // Today's 30, yesterday's 3 and the 1000 of day -29; the 9999 of day -30 must stay out.
    EXPECT_EQ(summary.totalTokens, 1033);
    EXPECT_EQ(summary.last365Days[334].tokens, 9999);
}

TEST(UsageSummary, SumsSaturateInsteadOfOverflowing)
{
    const Calendar calendar = Calendar::utc();
    const Instant today = Instant{ date::sys_days{ date::year{ 2025 } / 6 / 1 } };
    const Instant now = today + hours{ 12 };
    struct Row {
        const char *what;
        std::vector<UsageSample> samples;
        std::int64_t today;
        std::int64_t total;
    };
    // The one-day rows overflow while a single day is summed. In the thirty-day rows each day fits
    // by itself and only the total across days leaves the range. The last row lands exactly on the
    // maximum without needing the clamp.
    const Row rows[] = {
        { "one day above the range", { sample(today, maxTokens), sample(today + hours{ 1 }, 1) }, maxTokens,
            maxTokens },
        { "one day below the range", { sample(today, minTokens), sample(today, -1) }, minTokens, minTokens },
        { "thirty days above the range", { sample(today, maxTokens), sample(today - days{ 1 }, maxTokens) }, maxTokens,
            maxTokens },
        { "thirty days below the range", { sample(today, minTokens), sample(today - days{ 3 }, -5) }, minTokens,
            minTokens },
        { "in range", { sample(today, maxTokens - 1), sample(today, 1) }, maxTokens, maxTokens },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const UsageSummary summary(row.samples, now, calendar);
        EXPECT_EQ(summary.todayTokens, row.today);
        EXPECT_EQ(summary.totalTokens, row.total);
    }
}

TEST(UsageSummary, SeriesIsClampedToOneToAYear)
{
    const Calendar calendar = Calendar::utc();
    const Instant today = Instant{ date::sys_days{ date::year{ 2025 } / 6 / 1 } };
    std::vector<UsageSample> samples;
    // Each day's token count equals its age in days, so a value identifies its entry. The 400 days
    // reach past the year, so the oldest must be dropped.
    for (int i = 0; i < 400; ++i)
        samples.push_back(sample(today - days{ i }, i));
    const UsageSummary summary(samples, today, calendar);

    struct Row {
        int days;
        std::size_t expected;
    };
    // Zero and negative requests give one day, and those above 365 give the year. The extremes of
    // int check that the clamping itself does not overflow.
    for (const Row &row :
        { Row{ 0, 1 }, Row{ -5, 1 }, Row{ std::numeric_limits<int>::min(), 1 }, Row{ 1, 1 }, Row{ 7, 7 }, Row{ 30, 30 },
            Row{ 365, 365 }, Row{ 366, 365 }, Row{ 1000, 365 }, Row{ std::numeric_limits<int>::max(), 365 } }) {
        SCOPED_TRACE(row.days);
        const std::vector<DailyUsage> series = summary.series(row.days);
        ASSERT_EQ(series.size(), row.expected);
        EXPECT_EQ(series.back(), (DailyUsage{ today, 0 }));
        // Oldest first, ending today: entry k from the end is day -k.
        for (std::size_t k = 0; k < series.size(); ++k)
            EXPECT_EQ(series[series.size() - 1 - k].tokens, std::int64_t(k));
    }
    EXPECT_EQ(summary.series(30), summary.last30Days);
    EXPECT_EQ(summary.series(365), summary.last365Days);
    // A default-constructed summary has no days to return, so here the lower limit of one does not
    // apply.
    EXPECT_TRUE(UsageSummary().series(7).empty());
}

// Samoa skipped 30 December 2011: the year holds 364 days then, and a sample late on the 29th still counts there.
TEST(UsageSummary, DateSkippedByTheZoneIsLeftOut)
{
    const char *tz = "Pacific/Apia";
    const Calendar calendar = Calendar::named(tz).value();
    const Instant now = localAt(tz, 2012, 1, 5, 12, 0);
    // The two samples are only one minute apart in elapsed time, since the skipped date lies
    // between them, yet they must land on different days.
    const std::vector<UsageSample> samples{ sample(localAt(tz, 2011, 12, 29, 23, 59), 4),
        sample(localAt(tz, 2011, 12, 31, 0, 0), 6) };
    const UsageSummary summary(samples, now, calendar);
    ASSERT_EQ(summary.last365Days.size(), 364u);
    // The short list still has thirty entries despite the gap, while the year comes out one short.
    EXPECT_EQ(summary.last30Days.size(), 30u);
    EXPECT_EQ(tokensOn(summary.last30Days, calendar.startOfDay(CivilDate{ 2011, 12, 29 })), 4);
    EXPECT_EQ(tokensOn(summary.last30Days, calendar.startOfDay(CivilDate{ 2011, 12, 31 })), 6);
    EXPECT_EQ(summary.totalTokens, 10);
}
