// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageWindowEstimate.h"
#include "support/UsageSamples.h"

#include <date/tz.h>
#include <gtest/gtest.h>

#include <algorithm>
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

UsageSample message(Instant at, std::int64_t tokens)
{
    return test::sampleAt(Provider::claude, at, tokens);
}

} // namespace

// Each row is a history and the windows it must form, worked out by hand from the rule: a window opens at the first
// message at or after the previous reset, at that message's whole hour, and runs five elapsed hours.
TEST(UsageWindowEstimate, WindowsFormedFromMessages)
{
    struct Row {
        const char *what;
        std::vector<UsageSample> messages;
        Instant now;
        std::vector<UsageWindow> expected;
    };
    const char *berlin = "Europe/Berlin";
    const std::vector<Row> rows = {
        { "no activity", {}, utc(2026, 12, 18, 12, 0), {} },
        { "gaps, a message exactly at the reset, and a window across midnight",
            { message(utc(2026, 12, 18, 9, 10), 100), message(utc(2026, 12, 18, 10, 30), 200),
                message(utc(2026, 12, 18, 13, 59, 59), 50), message(utc(2026, 12, 18, 14, 0), 7),
                message(utc(2026, 12, 18, 20, 45), 30), message(utc(2026, 12, 19, 0, 59, 59), 5),
                message(utc(2026, 12, 19, 1, 0), 1) },
            utc(2026, 12, 19, 2, 0),
            { { utc(2026, 12, 18, 9, 0), utc(2026, 12, 18, 14, 0), 350 },
                { utc(2026, 12, 18, 14, 0), utc(2026, 12, 18, 19, 0), 7 },
                { utc(2026, 12, 18, 20, 0), utc(2026, 12, 19, 1, 0), 35 },
                { utc(2026, 12, 19, 1, 0), utc(2026, 12, 19, 6, 0), 1 } } },
        { "a window that does not reopen until the next message, however long the gap",
            { message(utc(2026, 12, 1, 23, 0), 10), message(utc(2026, 12, 18, 12, 34), 20) }, utc(2026, 12, 18, 13, 0),
            { { utc(2026, 12, 1, 23, 0), utc(2026, 12, 2, 4, 0), 10 },
                { utc(2026, 12, 18, 12, 0), utc(2026, 12, 18, 17, 0), 20 } } },
        // Clocks go from 02:00 to 03:00: the window opened at 01:00 resets at 07:00 on the wall clock.
        { "spring forward in Berlin",
            { message(localAt(berlin, 2026, 3, 29, 1, 20), 1000), message(localAt(berlin, 2026, 3, 29, 6, 59), 1),
                message(localAt(berlin, 2026, 3, 29, 7, 0), 2) },
            localAt(berlin, 2026, 3, 29, 8, 0),
            { { localAt(berlin, 2026, 3, 29, 1, 0), localAt(berlin, 2026, 3, 29, 7, 0), 1001 },
                { localAt(berlin, 2026, 3, 29, 7, 0), localAt(berlin, 2026, 3, 29, 12, 0), 2 } } },
        // Clocks go from 03:00 back to 02:00: the window opened at 01:00 resets at 05:00 on the wall clock, and a
        // message at the second 02:30 is in it.
        { "fall back in Berlin",
            { message(localAt(berlin, 2026, 10, 25, 1, 30), 600),
                message(localAt(berlin, 2026, 10, 25, 2, 30, 0, false), 300),
                message(localAt(berlin, 2026, 10, 25, 5, 0), 4) },
            localAt(berlin, 2026, 10, 25, 6, 0),
            { { localAt(berlin, 2026, 10, 25, 1, 0), localAt(berlin, 2026, 10, 25, 5, 0), 900 },
                { localAt(berlin, 2026, 10, 25, 5, 0), localAt(berlin, 2026, 10, 25, 10, 0), 4 } } },
        // The hour is a UTC hour: in a zone half an hour off UTC it falls on the half hour of the wall clock.
        { "a half-hour zone", { message(localAt("Asia/Kolkata", 2026, 12, 18, 10, 10), 3) },
            localAt("Asia/Kolkata", 2026, 12, 18, 11, 0),
            { { localAt("Asia/Kolkata", 2026, 12, 18, 9, 30), localAt("Asia/Kolkata", 2026, 12, 18, 14, 30), 3 } } },
        { "messages out of order, and one later than now",
            { message(utc(2026, 12, 18, 11, 0), 2), message(utc(2026, 12, 18, 9, 5), 1),
                message(utc(2026, 12, 18, 14, 1), 4), message(utc(2026, 12, 18, 12, 1), 8) },
            utc(2026, 12, 18, 14, 0), { { utc(2026, 12, 18, 9, 0), utc(2026, 12, 18, 14, 0), 11 } } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(UsageWindowEstimate::windows(row.messages, row.now), row.expected);
    }
}

// A history with a running window, two equal windows yesterday and a large one exactly a week ago. Figures by hand:
// the running window (14:00 to 19:00) holds 400,000 + 200,000 + 1,000 + 30,000 + 20,000 + 10,000 + 60,000 + 5,000
// = 726,000 tokens. The recent span (15:50, 16:20] holds 125,000 tokens (the message at 15:50 is just outside), so
// 125,000 / 30 per minute; 160 minutes are left, so 726,000 + 666,666.67.
TEST(UsageWindowEstimate, RunningWindowWeekAndLargestWindow)
{
    const Instant now = utc(2026, 12, 18, 16, 20);
    const std::vector<UsageSample> messages = {
        message(utc(2026, 12, 11, 16, 20), 3'000'000), // exactly 168 hours ago: outside the week
        message(utc(2026, 12, 11, 16, 21), 1), message(utc(2026, 12, 17, 8, 30), 900'000),
        message(utc(2026, 12, 17, 12, 59), 100'000), message(utc(2026, 12, 17, 13, 0), 1'000'000),
        message(utc(2026, 12, 18, 14, 5), 400'000), message(utc(2026, 12, 18, 15, 10), 200'000),
        message(utc(2026, 12, 18, 15, 50), 1'000), message(utc(2026, 12, 18, 15, 55), 30'000),
        message(utc(2026, 12, 18, 15, 56), 20'000), message(utc(2026, 12, 18, 15, 56, 40), 10'000),
        message(utc(2026, 12, 18, 16, 10), 60'000), message(now, 5'000),
        message(now + seconds{ 1 }, 99'000'000), // a clock ahead of ours
    };
    const UsageWindowEstimate estimate(messages, now);

    ASSERT_TRUE(estimate.current);
    EXPECT_EQ(estimate.current->window, (UsageWindow{ utc(2026, 12, 18, 14, 0), utc(2026, 12, 18, 19, 0), 726'000 }));
    EXPECT_DOUBLE_EQ(estimate.current->burnPerMinute, 125'000.0 / 30);
    EXPECT_EQ(estimate.current->projected, 1'392'667);
    EXPECT_EQ(estimate.last7DaysTokens, 1 + 1'000'000 + 1'000'000 + 726'000);
    EXPECT_EQ(
        estimate.largestCompleted, (UsageWindow{ utc(2026, 12, 11, 16, 0), utc(2026, 12, 11, 21, 0), 3'000'001 }));
    EXPECT_EQ(estimate.confidence, MeasurementConfidence::estimated);
    EXPECT_DOUBLE_EQ(estimate.percentOf(1'000'000).value(), 72.6);
    EXPECT_FALSE(estimate.percentOf(0));
}

// Which reference a percentage is measured against, by the kind wanted and the budget typed.
TEST(UsageWindowEstimate, ReferenceChoice)
{
    using K = WindowReferenceKind;
    UsageWindowEstimate withHistory;
    withHistory.largestCompleted = UsageWindow{ utc(2026, 12, 17, 9, 0), utc(2026, 12, 17, 14, 0), 800 };
    UsageWindowEstimate emptyHistory;
    UsageWindowEstimate zeroHistory;
    zeroHistory.largestCompleted = UsageWindow{ utc(2026, 12, 17, 9, 0), utc(2026, 12, 17, 14, 0), 0 };
    struct Row {
        const char *what;
        const UsageWindowEstimate &estimate;
        K wanted;
        std::optional<std::int64_t> budget;
        std::optional<WindowReference> expected;
    };
    const Row rows[] = {
        { "largest window by default", withHistory, K::largestWindow, 5000, WindowReference{ K::largestWindow, 800 } },
        { "a typed budget", withHistory, K::budget, 5000, WindowReference{ K::budget, 5000 } },
        { "a budget without history", emptyHistory, K::budget, 1, WindowReference{ K::budget, 1 } },
        { "no usable budget falls back to the largest window", withHistory, K::budget, 0,
            WindowReference{ K::largestWindow, 800 } },
        { "no budget typed", withHistory, K::budget, std::nullopt, WindowReference{ K::largestWindow, 800 } },
        { "no completed window", emptyHistory, K::largestWindow, std::nullopt, std::nullopt },
        { "only empty windows", zeroHistory, K::largestWindow, std::nullopt, std::nullopt },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.estimate.reference(row.wanted, row.budget), row.expected);
    }
    EXPECT_EQ(emptyHistory.percentOf(800), 0.0); // no window running: the next one starts empty
}

// Rows where there is no running window, or no pace, or ties: what each field must read.
TEST(UsageWindowEstimate, QuietAndEdgeHistories)
{
    struct Row {
        const char *what;
        std::vector<UsageSample> messages;
        Instant now;
        std::optional<CurrentUsageWindow> current;
        std::optional<UsageWindow> largest;
    };
    const std::vector<Row> rows = {
        { "no activity", {}, utc(2026, 12, 18, 16, 0), std::nullopt, std::nullopt },
        { "the only window reset exactly now", { message(utc(2026, 12, 18, 11, 59), 40) }, utc(2026, 12, 18, 16, 0),
            std::nullopt, UsageWindow{ utc(2026, 12, 18, 11, 0), utc(2026, 12, 18, 16, 0), 40 } },
        // Idle for more than the recent span: no pace, and the projection is what the window holds.
        { "a running window gone quiet", { message(utc(2026, 12, 18, 12, 0), 40) }, utc(2026, 12, 18, 12, 31),
            CurrentUsageWindow{ { utc(2026, 12, 18, 12, 0), utc(2026, 12, 18, 17, 0), 40 }, 0.0, 40 }, std::nullopt },
        // 90 tokens in the last 30 minutes, 3 per minute, half a minute left: 100 + 1.5, rounded.
        { "half a minute before the reset",
            { message(utc(2026, 12, 18, 12, 10), 10), message(utc(2026, 12, 18, 16, 59, 10), 90) },
            utc(2026, 12, 18, 16, 59, 30),
            CurrentUsageWindow{ { utc(2026, 12, 18, 12, 0), utc(2026, 12, 18, 17, 0), 100 }, 3.0, 102 }, std::nullopt },
        { "equal windows: the earlier one is the largest",
            { message(utc(2026, 12, 17, 1, 0), 500), message(utc(2026, 12, 17, 9, 0), 500) }, utc(2026, 12, 18, 0, 0),
            std::nullopt, UsageWindow{ utc(2026, 12, 17, 1, 0), utc(2026, 12, 17, 6, 0), 500 } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const UsageWindowEstimate estimate(row.messages, row.now);
        EXPECT_EQ(estimate.current, row.current);
        EXPECT_EQ(estimate.largestCompleted, row.largest);
    }
}

// The pace is the recent tokens per elapsed minute: over the last 30 minutes, or since the window opened when that is
// shorter (never less than a minute), counting quiet minutes too. Each row is worked out by hand.
TEST(UsageWindowEstimate, PaceOverElapsedMinutesOfTheRunningWindow)
{
    struct Row {
        const char *what;
        std::vector<UsageSample> messages;
        Instant now;
        UsageWindow window;
        double burnPerMinute;
        std::int64_t projected;
    };
    const std::vector<Row> rows = {
        // 14:59 is within the recent span but belongs to the window 10:00 to 15:00, which has reset; the running one
        // opened at 15:00, ten minutes ago. 300 tokens in those ten minutes; 290 minutes left: 300 + 8,700.
        { "a window opened ten minutes ago",
            { message(utc(2026, 12, 18, 10, 5), 7), message(utc(2026, 12, 18, 14, 59), 1000),
                message(utc(2026, 12, 18, 15, 1), 100), message(utc(2026, 12, 18, 15, 1, 30), 50),
                message(utc(2026, 12, 18, 15, 9, 59), 150) },
            utc(2026, 12, 18, 15, 10), { utc(2026, 12, 18, 15, 0), utc(2026, 12, 18, 20, 0), 300 }, 30.0, 9'000 },
        // Six busy minutes of 4 M each, then twenty quiet ones: 24 M over 30 minutes, not over the six busy ones
        // (which would project 28.5 M + 4 M x 145 = 608.5 M). 145 minutes left: 28.5 M + 116 M.
        { "a burst of six busy minutes",
            { message(utc(2026, 12, 18, 13, 5), 4'500'000), message(utc(2026, 12, 18, 15, 10), 4'000'000),
                message(utc(2026, 12, 18, 15, 11), 4'000'000), message(utc(2026, 12, 18, 15, 12), 4'000'000),
                message(utc(2026, 12, 18, 15, 13), 4'000'000), message(utc(2026, 12, 18, 15, 14), 4'000'000),
                message(utc(2026, 12, 18, 15, 15), 4'000'000) },
            utc(2026, 12, 18, 15, 35), { utc(2026, 12, 18, 13, 0), utc(2026, 12, 18, 18, 0), 28'500'000 }, 800'000.0,
            144'500'000 },
        // A message exactly at the window's opening, twenty seconds ago: a whole minute, not a third of one.
        // 299 minutes 40 seconds left: 600 + 600 x 299.667.
        { "a window opened seconds ago", { message(utc(2026, 12, 18, 15, 0), 600) }, utc(2026, 12, 18, 15, 0, 20),
            { utc(2026, 12, 18, 15, 0), utc(2026, 12, 18, 20, 0), 600 }, 600.0, 180'400 },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const UsageWindowEstimate estimate(row.messages, row.now);
        ASSERT_TRUE(estimate.current);
        EXPECT_EQ(estimate.current->window, row.window);
        EXPECT_DOUBLE_EQ(estimate.current->burnPerMinute, row.burnPerMinute);
        EXPECT_EQ(estimate.current->projected, row.projected);
    }
}
