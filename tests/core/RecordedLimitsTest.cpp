// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RecordedLimits.h"
#include "core/CodexLoggedLimits.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tokavane
{
namespace
{

    using namespace std::chrono_literals;
    namespace fs = std::filesystem;

    Instant unixSeconds(std::int64_t s)
    {
        return Instant{ std::chrono::seconds{ s } };
    }

    // 2026-12-18T21:00:00Z, and the windows of a figure seen then.
    const Instant seen = unixSeconds(1797627600);
    const QuotaWindow fiveHour{ 41, seen + 2h, 300 };
    const QuotaWindow week{ 62.5, seen + 72h, 10080 };

    // Which windows of figures seen at `seen` still describe the running window at a later moment.
    TEST(RecordedLimits, WindowsStayCurrentUntilTheirReset)
    {
        struct Case {
            const char *what;
            QuotaWindow window;
            Instant now;
            bool current;
        };
        const Case cases[] = {
            { "just seen", fiveHour, seen, true },
            { "a second before the reset", fiveHour, seen + 2h - 1s, true },
            { "at the reset", fiveHour, seen + 2h, false },
            { "long after", fiveHour, seen + 30h, false },
            // Seen before the window it names began: a reset further off than the window is long.
            { "a reset years away", QuotaWindow{ 41, seen + 3 * 8760h, 300 }, seen, false },
            { "a reset just over five hours off, within the slack", QuotaWindow{ 41, seen + 5h + 2min, 300 }, seen,
                true },
            { "a reset past when it was seen", QuotaWindow{ 41, seen - 1min, 300 }, seen, false },
            { "no reset: the window's length from when it was seen", QuotaWindow{ 9, std::nullopt, 300 },
                seen + 4h + 59min, true },
            { "no reset, past the window's length", QuotaWindow{ 9, std::nullopt, 300 }, seen + 5h, false },
            { "a reset without a length", QuotaWindow{ 9, seen + 1h, std::nullopt }, seen + 59min, true },
            { "neither reset nor length", QuotaWindow{ 9, std::nullopt, std::nullopt }, seen, false },
            { "a length that is no length", QuotaWindow{ 9, std::nullopt, -300 }, seen, false },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(RecordedLimits::isCurrent(c.window, seen, c.now), c.current);
        }

        // Times at the ends of what an instant holds (a damaged record, another machine's file) are compared as
        // they are, never wrapped around.
        const Instant earliest = Instant::min() + 1s;
        const Instant latest = Instant::max() - 1s;
        EXPECT_EQ(RecordedLimits::currentUntil(QuotaWindow{ 41, earliest, 300 }, seen), earliest);
        EXPECT_FALSE(RecordedLimits::currentUntil(QuotaWindow{ 41, latest, 300 }, earliest));
        EXPECT_EQ(RecordedLimits::currentUntil(QuotaWindow{ 41, std::nullopt, 300 }, latest), Instant::max());
    }

    // The snapshot keeps the windows that run; once the first has reset the second takes its place, and once both
    // have there is none. The next change is the first reset still to come.
    TEST(RecordedLimits, SnapshotOfTheRunningWindows)
    {
        using RecordedLimits::currentSnapshot;
        using RecordedLimits::nextChange;
        const auto both = currentSnapshot(Provider::claude, fiveHour, week, seen, seen + 1h);
        ASSERT_TRUE(both);
        EXPECT_EQ(*both, (QuotaSnapshot{ Provider::claude, fiveHour, week, MeasurementConfidence::exact }));
        EXPECT_EQ(nextChange(fiveHour, week, seen, seen + 1h), seen + 2h);

        const auto weekOnly = currentSnapshot(Provider::claude, fiveHour, week, seen, seen + 2h);
        ASSERT_TRUE(weekOnly);
        EXPECT_EQ(weekOnly->primary, week);
        EXPECT_FALSE(weekOnly->secondary);
        EXPECT_EQ(nextChange(fiveHour, week, seen, seen + 2h), seen + 72h);

        EXPECT_FALSE(currentSnapshot(Provider::claude, fiveHour, week, seen, seen + 72h));
        EXPECT_FALSE(nextChange(fiveHour, week, seen, seen + 72h));
        EXPECT_FALSE(currentSnapshot(Provider::codex, std::nullopt, std::nullopt, seen, seen));

        const auto secondOnly = currentSnapshot(Provider::codex, std::nullopt, week, seen, seen);
        ASSERT_TRUE(secondOnly);
        EXPECT_EQ(secondOnly->provider, Provider::codex);
        EXPECT_EQ(secondOnly->primary, week);
    }

    // A token_count event as Codex writes it into a rollout, with the windows given (JSON text, or null).
    std::string tokenCount(const std::string &at, const std::string &primary, const std::string &secondary)
    {
        return R"({"timestamp":")" + at + R"(","ordinal":15,"type":"event_msg","payload":{"type":"token_count",)"
            + R"("info":{"total_token_usage":{"input_tokens":2100,"cached_input_tokens":1000,"output_tokens":27,)"
            + R"("reasoning_output_tokens":5,"total_tokens":2127},"model_context_window":258400},)"
            + R"("rate_limits":{"limit_id":"codex","limit_name":null,"primary":)" + primary + R"(,"secondary":)"
            + secondary + R"(,"credits":null,"plan_type":null}}})";
    }

    const std::string primary42 = R"({"used_percent":42.0,"window_minutes":300,"resets_at":1797638457})";
    const std::string secondary5 = R"({"used_percent":5.0,"window_minutes":10080,"resets_at":1798031257})";

    TEST(CodexLoggedLimits, OneRolloutLine)
    {
        const Instant at = unixSeconds(1797627651) + 244ms; // 2026-12-18T21:00:51.244Z
        const QuotaWindow p{ 42, unixSeconds(1797638457), 300 };
        const QuotaWindow s{ 5, unixSeconds(1798031257), 10080 };
        struct Case {
            const char *what;
            std::string line;
            std::optional<CodexLoggedLimits> expected;
        };
        const Case cases[] = {
            { "both windows", tokenCount("2026-12-18T21:00:51.244Z", primary42, secondary5),
                CodexLoggedLimits{ at, p, s } },
            { "no windows (an API-key login, or a stand-in server)",
                tokenCount("2026-12-18T21:00:51.244Z", "null", "null"), std::nullopt },
            { "one window", tokenCount("2026-12-18T21:00:51.244Z", "null", secondary5),
                CodexLoggedLimits{ at, std::nullopt, s } },
            { "an older version's reset in seconds from the event",
                tokenCount("2026-12-18T21:00:51.244Z",
                    R"({"used_percent":12.5,"window_minutes":300,)"
                    R"("resets_in_seconds":600})",
                    "null"),
                CodexLoggedLimits{ at, QuotaWindow{ 12.5, at + 10min, 300 }, std::nullopt } },
            { "a damaged window beside a good one",
                tokenCount("2026-12-18T21:00:51.244Z", R"({"used_percent":"42"})", secondary5),
                CodexLoggedLimits{ at, std::nullopt, s } },
            { "a window length that is not an integer",
                tokenCount("2026-12-18T21:00:51.244Z", R"({"used_percent":42,"window_minutes":"300"})", "null"),
                std::nullopt },
            { "a time stamp that is not one", tokenCount("yesterday", primary42, secondary5), std::nullopt },
            { "cut short", tokenCount("2026-12-18T21:00:51.244Z", primary42, secondary5).substr(0, 200), std::nullopt },
            { "another event that mentions the words",
                R"({"timestamp":"2026-12-18T21:00:51.244Z","type":"event_msg","payload":{"type":"agent_message",)"
                R"("message":"\"token_count\" \"rate_limits\" \"used_percent\""}})",
                std::nullopt },
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(CodexLoggedLimitsReader::fromLine(c.line), c.expected);
        }
    }

    void setModified(const fs::path &file, int secondsAgo)
    {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    }

    // The newest event wins across the rollouts written to last, whichever file it is in; files written to
    // longer ago are not read at all.
    TEST(CodexLoggedLimits, NewestOfTheLatestRollouts)
    {
        test::TempDir dir;
        const fs::path sessions = dir.path() / "sessions";
        const fs::path day = sessions / "2026" / "12" / "18";
        const auto line = [](const std::string &at, double used) {
            return tokenCount(at,
                       R"({"used_percent":)" + std::to_string(used)
                           + R"(,"window_minutes":300,"resets_at":1797638457})",
                       "null")
                + "\n";
        };
        const std::string other = R"({"timestamp":"2026-12-18T21:40:00Z","type":"response_item","payload":{}})"
                                  "\n";
        // rollout-a was written to last, but its last answer (20 %) is older than rollout-b's (30 %), and
        // rollout-old, written to before both, holds the newest answer of all (99 %).
        test::writeFile(
            day / "rollout-a.jsonl", line("2026-12-18T21:10:00Z", 10) + line("2026-12-18T21:20:00Z", 20) + other);
        test::writeFile(day / "rollout-b.jsonl", line("2026-12-18T21:30:00Z", 30) + "{not json\n");
        test::writeFile(day / "rollout-old.jsonl", line("2026-12-18T21:50:00Z", 99));
        setModified(day / "rollout-a.jsonl", 10);
        setModified(day / "rollout-b.jsonl", 20);
        setModified(day / "rollout-old.jsonl", 30);
        auto found = CodexLoggedLimitsReader::newest({ sessions, dir.path() / "archived_sessions" });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->primary->usedPercent, 99);

        // Sessions written to since, without answers, leave only rollout-a and rollout-b within reach.
        const auto quiet = [&](int i) { return day / ("rollout-quiet-" + std::to_string(i) + ".jsonl"); };
        for (int i = 0; i < int(CodexLoggedLimitsReader::filesRead) - 2; ++i) {
            test::writeFile(quiet(i), other);
            setModified(quiet(i), 5);
        }
        found = CodexLoggedLimitsReader::newest({ sessions });
        ASSERT_TRUE(found);
        EXPECT_EQ(found->primary->usedPercent, 30);
        EXPECT_EQ(found->at, unixSeconds(1797629400)); // 21:30

        // And with as many such sessions as are read, none.
        for (int i = 0; i < int(CodexLoggedLimitsReader::filesRead); ++i) {
            test::writeFile(quiet(i), other);
            setModified(quiet(i), 5);
        }
        EXPECT_FALSE(CodexLoggedLimitsReader::newest({ sessions }));
        EXPECT_FALSE(CodexLoggedLimitsReader::newest({ dir.path() / "missing" }));
    }

} // namespace
} // namespace tokavane
