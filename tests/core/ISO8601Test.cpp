// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ISO8601.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string_view>

namespace tokavane
{
namespace
{

    using namespace std::chrono;
    using namespace std::chrono_literals;

    // Checks parseISO8601() against a table of texts, each paired with the instant it must give or
    // with nothing if it must be refused. The expected instants are built here from calendar parts
    // in UTC, independently of the parser, so offsets in a text have to be worked out by hand in
    // its row. Seconds and fractions share the last argument, as in 59500ms for 59.5 seconds.
    constexpr Instant at(int y, unsigned mo, unsigned d, hours h = 0h, minutes mi = 0min, microseconds us = 0us)
    {
        return Instant{ sys_days{ year{ y } / month{ mo } / day{ d } } } + h + mi + us;
    }

    struct Case {
        std::string_view text;
        std::optional<Instant> expected;
    };

    TEST(ISO8601Test, ReadsTheLoggedFormsAndRejectsEverythingElse)
    {
        // An offset is subtracted to reach UTC: 10:00 at +0200 is 08:00, 10:00 at -0130 is 11:30,
        // and 00:30 at +0100 on 1 January falls on 31 December of the year before. Digits past the
        // microsecond are cut, not rounded: .123456789 gives 123456us, where rounding would give
        // 123457us. Before 1970 a fraction still counts forwards, so 23:59:59.5 is half a second
        // before the epoch.
        const Case cases[] = {
            // The two forms the logs use.
            { "2025-06-01T10:00:00Z", at(2025, 6, 1, 10h) },
            { "2025-06-01T10:00:00.250Z", at(2025, 6, 1, 10h, 0min, 250ms) },
            { "2025-06-01T10:00:00.123+0200", at(2025, 6, 1, 8h, 0min, 123ms) },
            { "2025-06-01T10:00:00-0130", at(2025, 6, 1, 11h, 30min) },
            // Accepted beyond them: 1 to 9 fraction digits (kept to the microsecond) and a colon in the offset.
            { "2025-06-01T10:00:00.1Z", at(2025, 6, 1, 10h, 0min, 100ms) },
            { "2025-06-01T10:00:00.123456789Z", at(2025, 6, 1, 10h, 0min, 123456us) },
            { "2025-06-01T10:00:00+02:00", at(2025, 6, 1, 8h) },
            { "2024-02-29T23:59:59Z", at(2024, 2, 29, 23h, 59min, 59s) },
            { "1969-12-31T23:59:59.5Z", at(1969, 12, 31, 23h, 59min, 59500ms) },
            { "2025-01-01T00:30:00+0100", at(2024, 12, 31, 23h, 30min) },
            // Rejected.
            { "never", std::nullopt },
            { "", std::nullopt },
            { "2025-06-01T10:00:00", std::nullopt },
            { "2025-06-01T10:00:00z", std::nullopt },
            { "2025-06-01t10:00:00Z", std::nullopt },
            { "2025-06-01 10:00:00Z", std::nullopt },
            { "2025-06-01T10:00:00Z ", std::nullopt },
            { "2025-06-01T10:00:00.Z", std::nullopt },
            { "2025-06-01T10:00:00.1234567890Z", std::nullopt },
            { "2025-06-01T10:00:00+02", std::nullopt },
            { "2025-06-01T10:00:00+2400", std::nullopt },
            { "2025-06-01T10:00:00+0260", std::nullopt },
            { "2025-06-01T10:00Z", std::nullopt },
            { "2025-13-01T10:00:00Z", std::nullopt },
            { "2025-00-01T10:00:00Z", std::nullopt },
            { "2025-02-30T10:00:00Z", std::nullopt },
            { "2025-02-29T10:00:00Z", std::nullopt },
            { "2025-06-00T10:00:00Z", std::nullopt },
            { "2025-06-01T25:00:00Z", std::nullopt },
            { "2025-06-01T24:00:00Z", std::nullopt },
            { "2025-06-01T10:60:00Z", std::nullopt },
            { "2025-06-01T10:00:60Z", std::nullopt },
            { "+025-06-01T10:00:00Z", std::nullopt },
            { "2025-06-01T10:00:00.12a4Z", std::nullopt },
        };
        // Both sides are optionals, so a refused text matches only an empty expected value.
        for (const Case &c : cases)
            EXPECT_EQ(parseISO8601(c.text), c.expected) << c.text;
    }

} // namespace
} // namespace tokavane
