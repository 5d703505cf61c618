// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Calendar.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace tokavane;
using namespace std::chrono;

namespace
{

Instant utcAt(int y, unsigned m, unsigned d, int h = 0, int min = 0)
{
    return Instant{ date::sys_days{ date::year{ y } / date::month{ m } / date::day{ d } } } + hours{ h }
    + minutes{ min };
}

Calendar zone(const char *name)
{
    std::optional<Calendar> calendar = Calendar::named(name);
    EXPECT_TRUE(calendar) << name;
    return calendar.value_or(Calendar::utc());
}

/// Sets TZ for the lifetime of the object and restores it afterwards.
class ScopedTZ
{
public:
    explicit ScopedTZ(const char *value)
    {
        if (const char *old = std::getenv("TZ"))
            m_old = old;
        if (value)
            ::setenv("TZ", value, 1);
        else
            ::unsetenv("TZ");
    }
    ~ScopedTZ()
    {
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
    }

private:
    std::optional<std::string> m_old;
};

} // namespace

// Each row: a zone, a civil date, the UTC instant that date starts at, and the UTC instant the next day starts at.
// The rows cover 23- and 25-hour days, a midnight skipped by the clocks (the day starts where the gap ends) and a
// midnight that happens twice (the day starts at the first one).
TEST(Calendar, DayStartsAndLengthsAcrossTransitions)
{
    struct Row {
        const char *zone;
        CivilDate date;
        Instant start;
        Instant nextStart;
    };
    const Row rows[] = {
        { "Europe/Berlin", { 2024, 3, 30 }, utcAt(2024, 3, 29, 23), utcAt(2024, 3, 30, 23) }, // 24 h
        { "Europe/Berlin", { 2024, 3, 31 }, utcAt(2024, 3, 30, 23), utcAt(2024, 3, 31, 22) }, // 23 h
        { "Europe/Berlin", { 2024, 10, 27 }, utcAt(2024, 10, 26, 22), utcAt(2024, 10, 27, 23) }, // 25 h
        { "America/New_York", { 2024, 3, 10 }, utcAt(2024, 3, 10, 5), utcAt(2024, 3, 11, 4) }, // 23 h
        { "America/New_York", { 2024, 11, 3 }, utcAt(2024, 11, 3, 4), utcAt(2024, 11, 4, 5) }, // 25 h
        // Midnight skipped: 00:00 -> 01:00.
        { "America/Sao_Paulo", { 2018, 11, 4 }, utcAt(2018, 11, 4, 3), utcAt(2018, 11, 5, 2) },
        { "Asia/Beirut", { 2024, 3, 31 }, utcAt(2024, 3, 30, 22), utcAt(2024, 3, 31, 21) },
        { "America/Havana", { 2024, 3, 10 }, utcAt(2024, 3, 10, 5), utcAt(2024, 3, 11, 4) },
        // Midnight twice: 01:00 -> 00:00; the day is 25 hours from the first midnight.
        { "America/Havana", { 2024, 11, 3 }, utcAt(2024, 11, 3, 4), utcAt(2024, 11, 4, 5) },
        // Clocks back at midnight (00:00 -> 23:00): the previous day has 25 hours.
        { "Asia/Beirut", { 2024, 10, 26 }, utcAt(2024, 10, 25, 21), utcAt(2024, 10, 26, 22) },
        { "Asia/Kolkata", { 2024, 6, 1 }, utcAt(2024, 5, 31, 18, 30), utcAt(2024, 6, 1, 18, 30) },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.zone) + " " + std::to_string(row.date.year) + "-" + std::to_string(row.date.month)
            + "-" + std::to_string(row.date.day));
        const Calendar calendar = zone(row.zone);
        EXPECT_EQ(calendar.startOfDay(row.date), row.start);
        // Any instant of the day maps to its start: the first, a middle one, the last.
        for (Instant t : { row.start, row.start + (row.nextStart - row.start) / 2, row.nextStart - microseconds{ 1 } })
            EXPECT_EQ(calendar.startOfDay(t), row.start);
        EXPECT_EQ(calendar.startOfNextDay(row.start), row.nextStart);
        EXPECT_EQ(calendar.addDays(row.start, 1), row.nextStart);
        EXPECT_EQ(calendar.addDays(row.nextStart, -1), row.start);
        const CivilDate civil = calendar.civilDate(row.start);
        EXPECT_EQ(civil.year, row.date.year);
        EXPECT_EQ(civil.month, row.date.month);
        EXPECT_EQ(civil.day, row.date.day);
    }
}

TEST(Calendar, AddDaysCountsCalendarDaysNotHours)
{
    const Calendar berlin = zone("Europe/Berlin");
    const Instant jan1 = berlin.startOfDay(CivilDate{ 2024, 1, 1 });
    // A year later at local midnight again, across both transitions (2024 is a leap year: 366 days).
    EXPECT_EQ(berlin.addDays(jan1, 366), berlin.startOfDay(CivilDate{ 2025, 1, 1 }));
    EXPECT_EQ(berlin.addDays(jan1, 366), utcAt(2024, 12, 31, 23));
    EXPECT_EQ(berlin.addDays(jan1, 182), utcAt(2024, 6, 30, 22));
    EXPECT_EQ(berlin.addDays(jan1, 0), jan1);
    EXPECT_EQ(berlin.addDays(berlin.addDays(jan1, 100).value(), -100), jan1);
    // Out of range yields nothing rather than wrapping.
    EXPECT_FALSE(berlin.addDays(jan1, 2'000'000'000));
    EXPECT_FALSE(berlin.addDays(jan1, -2'000'000'000));
}

// Samoa skipped 30 December 2011 entirely: that date has no start, and the day before runs into 31 December.
TEST(Calendar, DateSkippedByTheZoneYieldsNoDay)
{
    const Calendar apia = zone("Pacific/Apia");
    const Instant dec29 = apia.startOfDay(CivilDate{ 2011, 12, 29 });
    const Instant dec31 = utcAt(2011, 12, 30, 10);
    EXPECT_FALSE(apia.addDays(dec29, 1));
    EXPECT_EQ(apia.addDays(dec29, 2), dec31);
    EXPECT_EQ(apia.startOfNextDay(dec29), dec31);
    EXPECT_EQ(apia.addDays(dec31, -1), std::nullopt);
    EXPECT_EQ(apia.addDays(dec31, -2), dec29);
    EXPECT_EQ(apia.civilDate(dec31).day, 31u);
}

TEST(Calendar, UtcAndExtremeInstants)
{
    const Calendar utc = Calendar::utc();
    EXPECT_EQ(utc.zoneName(), "UTC");
    EXPECT_EQ(utc.startOfDay(utcAt(2025, 6, 1, 23, 59)), utcAt(2025, 6, 1));
    EXPECT_EQ(utc.startOfDay(utcAt(1969, 12, 31, 12)), utcAt(1969, 12, 31)); // before the epoch rounds down
    const CivilDate civil = utc.civilDate(utcAt(2025, 6, 1, 12));
    EXPECT_EQ(civil, (CivilDate{ 2025, 6, 1, 0 })); // a Sunday
    // The ends of the instant range neither overflow nor throw.
    const Calendar berlin = zone("Europe/Berlin");
    for (const Calendar &calendar : { utc, berlin }) {
        for (Instant t : { Instant::min(), Instant::max(), Instant{} }) {
            const Instant start = calendar.startOfDay(t);
            EXPECT_EQ(calendar.startOfDay(start), start);
            (void)calendar.addDays(start, 1);
            (void)calendar.civilDate(t);
        }
    }
    EXPECT_FALSE(Calendar::named("Not/A_Zone"));
    EXPECT_FALSE(Calendar::named(""));
}

TEST(Calendar, CurrentFollowsTZ)
{
    const std::string fallback = [] {
        ScopedTZ unset(nullptr);
        return Calendar::current().zoneName();
    }();
    EXPECT_FALSE(fallback.empty());
    struct Row {
        const char *tz;
        std::string expected;
    };
    const Row rows[] = {
        { "America/New_York", "America/New_York" },
        { ":Europe/Berlin", "Europe/Berlin" },
        { "/usr/share/zoneinfo/Asia/Tokyo", "Asia/Tokyo" },
        { ":/usr/share/zoneinfo/Australia/Lord_Howe", "Australia/Lord_Howe" },
        { "UTC", "UTC" },
        { "", fallback },
        { "Not/A_Zone", fallback },
        { ":", fallback },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tz);
        ScopedTZ tz(row.tz);
        EXPECT_EQ(Calendar::current().zoneName(), row.expected);
    }
}

// Zone data is loaded on first use; several threads using a fresh zone at once must all see the same days.
TEST(Calendar, SharedBetweenThreads)
{
    const Calendar calendar = zone("America/St_Johns");
    const Instant from = utcAt(2020, 1, 1, 12);
    std::vector<std::vector<Instant>> results(8);
    std::vector<std::thread> threads;
    for (auto &result : results) {
        threads.emplace_back([&calendar, &result, from] {
            Instant day = calendar.startOfDay(from);
            for (int i = 0; i < 1500; ++i) {
                result.push_back(day);
                day = calendar.addDays(day, 1).value_or(day);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const auto &result : results)
        EXPECT_EQ(result, results.front());
}
