// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrayStatus.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// Friday 18 December 2026, 14:30 UTC. Both tests pass this instant explicitly instead of reading
// the clock, so phrases such as "3 min ago" and the choice between a bare time, a weekday and a
// date stay fixed.
const Instant now{ sys_days{ year{ 2026 } / 12 / 18 } + hours{ 14 } + minutes{ 30 } };

// A UTC time in December 2026, the month of `now`, so at(18, 14, 27) is three minutes before it.
Instant at(unsigned day, int hour, int minute = 0)
{
    return Instant{ sys_days{ year{ 2026 } / 12 / day } + hours{ hour } + minutes{ minute } };
}

// A connected Codex with a measured quota. Passing std::nullopt as `secondary` gives a plan with a
// single window, whose line then has no second share after the dot.
ProviderState codex(QuotaWindow primary, std::optional<QuotaWindow> secondary)
{
    ProviderState s;
    s.provider = Provider::codex;
    s.health = SourceHealth::connected;
    s.detail = QStringLiteral("Official usage API");
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    quota.primary = primary;
    quota.secondary = secondary;
    s.quota = quota;
    return s;
}

/// Claude with 1,220,000 tokens in the window 13:00 to 18:00 and a largest past window of 2,000,000.
ProviderState claude()
{
    // No quota is set here, so the percentages expected from this state are estimates: 1,220,000
    // of 2,000,000 tokens is 61%, and against a budget of 1,000,000 it is 122%.
    ProviderState s;
    s.provider = Provider::claude;
    s.health = SourceHealth::localOnly;
    s.detail = QStringLiteral("Observed from local history");
    UsageWindowEstimate estimate;
    estimate.current = CurrentUsageWindow{ UsageWindow{ at(18, 13), at(18, 18), 1'220'000 }, 1000, 1'430'000 };
    estimate.largestCompleted = UsageWindow{ at(16, 9), at(16, 14), 2'000'000 };
    s.window = estimate;
    return s;
}

/// Claude with the figures Claude Code sent at 14:27: 41% of the 5-hour window (reset 18:00), 62% of the week.
ProviderState claudeRecorded()
{
    // Starting from claude() keeps the local estimate underneath the measured quota. The rows
    // whose 5-hour figures have expired rely on that, as they expect the estimated 61% again.
    ProviderState s = claude();
    QuotaSnapshot quota;
    quota.provider = Provider::claude;
    // Window lengths are in minutes: 300 is five hours, and 10080 is seven days of 1440 minutes.
    quota.primary = QuotaWindow{ 41, at(18, 18), 300 };
    quota.secondary = QuotaWindow{ 62, at(21, 9), 10080 };
    quota.confidence = MeasurementConfidence::exact;
    s.quota = quota;
    s.quotaOrigin = QuotaOrigin::claudeCode;
    s.quotaSeenAt = at(18, 14, 27);
    return s;
}

} // namespace

// Each service's line names its window nearest the limit and when it resets; reset times on another day carry the
// weekday. en_GB short times, UTC.
TEST(TrayStatus, EachServiceNamesItsBindingWindow)
{
    using K = WindowReferenceKind;
    const QuotaWindow fiveHour{ 42, at(18, 19), 300 };
    // This reset time appears in no expected line, because at 5% the weekly window never binds
    // against the 42% one and only the binding window shows its reset.
    const QuotaWindow weekly{ 5, at(23, 6, 33), 10080 };
    // The quota stays in place and is only marked stale, so the figures are still expected, with
    // "(last known)" after the window's name.
    ProviderState stale = codex(fiveHour, weekly);
    stale.health = SourceHealth::stale;
    stale.isQuotaStale = true;
    // With the quota removed there is no share to show, and `detail` becomes the text of the line.
    ProviderState noQuota = codex(fiveHour, std::nullopt);
    noQuota.quota.reset();
    noQuota.health = SourceHealth::unavailable;
    noQuota.detail = QStringLiteral("Log in via CLI and refresh");
    // Only the running window goes. The largest past one remains as the reference, so the line can
    // still say 0% of it.
    ProviderState quiet = claude();
    quiet.window->current.reset();
    // Without a completed window there is nothing to divide by, so the line gives the token count,
    // 1,220,000 shortened to 1.2M, instead of a percentage.
    ProviderState firstWindow = claude();
    firstWindow.window->largestCompleted.reset();
    // Copied from firstWindow, so it lacks the reference as well as the running window.
    ProviderState nothingYet = firstWindow;
    nothingYet.window->current.reset();
    // The estimate is left in on purpose: the missing permission has to win over figures that
    // could still be shown.
    ProviderState permission = claude();
    permission.health = SourceHealth::permissionRequired;
    permission.detail = QStringLiteral("Home folder access required");
    ProviderState fromLog = codex(fiveHour, weekly);
    fromLog.health = SourceHealth::localOnly;
    fromLog.detail = QStringLiteral("Observed from local history");
    fromLog.quotaOrigin = QuotaOrigin::codexLog;
    fromLog.quotaSeenAt = at(18, 14, 18);
    // The reset falls exactly on `now`, which pins the boundary: a window resetting at this very
    // instant counts as over. The whole line goes back to the estimate, although the weekly 62%
    // has not reset.
    ProviderState recordedThenReset = claudeRecorded();
    recordedThenReset.quota->primary.resetsAt = at(18, 14, 30);
    // The flag has to override the window estimate that claude() still carries.
    ProviderState apiKey = claude();
    apiKey.hasNoWindows = true;
    ProviderState waiting;
    waiting.provider = Provider::claude;
    waiting.detail = QStringLiteral("Waiting for first refresh");

    // `kind` and `budget` go to EstimatedWindow::of, and `budget` is set only in the row that uses
    // K::budget. Two rows sit on edges: 7.5% is expected as 8%, and a reset exactly seven days
    // ahead shows its date, since its weekday would be the same Friday as today.
    const struct {
        const char *what;
        ProviderState state;
        K kind;
        std::optional<std::int64_t> budget;
        const char *line;
    } cases[] = {
        { "the 5-hour window binds", codex(fiveHour, weekly), K::largestWindow, std::nullopt,
            "Codex: 42% of the 5-hour window, resets 19:00 \u00b7 weekly 5%" },
        { "the weekly window binds", codex(fiveHour, QuotaWindow{ 100, at(21, 9), 10080 }), K::largestWindow,
            std::nullopt, "Codex: 100% of the weekly window, resets Mon 09:00 \u00b7 5-hour 42%" },
        { "a weekly-only plan", codex(QuotaWindow{ 5, at(20, 10), 10080 }, std::nullopt), K::largestWindow,
            std::nullopt, "Codex: 5% of the weekly window, resets Sun 10:00" },
        { "a window of another length without a reset", codex(QuotaWindow{ 7.5, std::nullopt, 120 }, std::nullopt),
            K::largestWindow, std::nullopt, "Codex: 8% of the 2-hour window" },
        { "a kept quota", stale, K::largestWindow, std::nullopt,
            "Codex: 42% of the 5-hour window (last known), resets 19:00 \u00b7 weekly 5%" },
        { "a kept quota whose window has reset since", codex(QuotaWindow{ 42, at(4, 17, 26), 300 }, std::nullopt),
            K::largestWindow, std::nullopt, "Codex: 42% of the 5-hour window, reset 4 Dec 17:26" },
        { "a reset a week off carries its date", codex(QuotaWindow{ 5, at(25, 14, 30), 10080 }, std::nullopt),
            K::largestWindow, std::nullopt, "Codex: 5% of the weekly window, resets 25 Dec 14:30" },
        { "no quota", noQuota, K::largestWindow, std::nullopt, "Codex: Log in via CLI and refresh" },
        { "Claude against its largest window", claude(), K::largestWindow, std::nullopt,
            "Claude: est. 61% of your largest window, resets 18:00" },
        { "Claude against a budget", claude(), K::budget, 1'000'000, "Claude: est. 122% of your budget, resets 18:00" },
        { "Claude between windows", quiet, K::largestWindow, std::nullopt,
            "Claude: est. 0% of your largest window, no window running" },
        { "Claude without a reference yet", firstWindow, K::largestWindow, std::nullopt,
            "Claude: est. 1.2M tokens in the 5-hour window, resets 18:00" },
        { "Claude with neither", nothingYet, K::largestWindow, std::nullopt, "Claude: no 5-hour window running" },
        { "Claude without access", permission, K::largestWindow, std::nullopt, "Claude: Home folder access required" },
        { "Claude with figures from Claude Code", claudeRecorded(), K::largestWindow, std::nullopt,
            "Claude: 62% of the weekly window, resets Mon 09:00 \u00b7 5-hour 41% \u00b7 from Claude Code, 3 min "
            "ago" },
        { "Claude's figures once their window has reset", recordedThenReset, K::largestWindow, std::nullopt,
            "Claude: est. 61% of your largest window, resets 18:00" },
        { "Codex from its log", fromLog, K::largestWindow, std::nullopt,
            "Codex: 42% of the 5-hour window, resets 19:00 \u00b7 weekly 5% \u00b7 from the Codex log, 12 min ago" },
        { "Claude with an API key", apiKey, K::largestWindow, std::nullopt,
            "Claude: no 5-hour limit on this account, \u2014 tokens today" },
        { "before the first refresh", waiting, K::largestWindow, std::nullopt, "Claude: Waiting for first refresh" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TrayStatus::line(c.state, EstimatedWindow::of(c.state, c.kind, c.budget, now), now, Calendar::utc()),
            QString::fromUtf8(c.line));
    }
}

TEST(TrayStatus, TheIconPaintsTheFiveHourWindowsOrTheWindowNearestItsLimit)
{
    // Declared before `preferences` so that it is destroyed after it, and the folder outlives the
    // object that keeps its file there.
    QTemporaryDir dir;
    Preferences preferences(dir.filePath(QStringLiteral("Tokavane.conf")));
    const QuotaWindow fiveHour{ 42, at(18, 19), 300 };
    ProviderState claudeHigher = claudeRecorded();
    claudeHigher.quota->primary.usedPercent = 77.5;
    // The store makes the week the primary window once the 5-hour one has reset.
    ProviderState weekAlone = claudeRecorded();
    // The copy has to come before the reset below, which empties the optional it reads from. The
    // primary slot now holds a 10080-minute window, so the 5-hour figure must go by a window's
    // length and not by its slot.
    weekAlone.quota->primary = *weekAlone.quota->secondary;
    weekAlone.quota->secondary.reset();
    ProviderState resetSince = claudeRecorded();
    // Expired at exactly `now` and with no weekly window left, so only the estimate can supply a
    // figure.
    resetSince.quota->primary.resetsAt = now;
    resetSince.quota->secondary.reset();
    ProviderState apiKey = claude();
    apiKey.hasNoWindows = true;
    // `fiveHourWindows` expects the highest measured 5-hour share and ignores estimates, while
    // `nearestLimit` takes the highest of all windows, estimates included. In the first row Codex
    // has 42% and 5% and Claude an estimated 61%, giving 42 and 61. No value means there is no
    // percentage to paint.
    const struct {
        const char *what;
        std::vector<ProviderState> states;
        std::optional<int> fiveHourWindows;
        std::optional<int> nearestLimit;
    } cases[] = {
        { "Claude's estimate is nearest", { claude(), codex(fiveHour, QuotaWindow{ 5, std::nullopt, 10080 }) }, 42,
            61 },
        { "the weekly window is nearest", { claude(), codex(fiveHour, QuotaWindow{ 99.5, std::nullopt, 10080 }) }, 42,
            100 },
        { "only an estimate", { claude() }, std::nullopt, 61 },
        // Claude's real figures count like Codex's: its 5-hour share, and its weekly one where that binds.
        { "Claude's recorded figures", { claudeRecorded(), codex(fiveHour, std::nullopt) }, 42, 62 },
        { "Claude's 5-hour share is the highest", { claudeHigher, codex(fiveHour, std::nullopt) }, 78, 78 },
        { "Claude's week alone is no 5-hour share", { weekAlone, codex(fiveHour, std::nullopt) }, 42, 62 },
        { "recorded figures whose window has reset since", { resetSince }, std::nullopt, 61 },
        { "an account without windows", { apiKey }, std::nullopt, std::nullopt },
        { "nothing at all", {}, std::nullopt, std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // An assertion, because after a failed change the next check would run under the wrong
        // setting. Each row sets both modes itself, so nothing carries over from the row before.
        ASSERT_TRUE(preferences.setTrayShows(TrayShows::fiveHourWindows));
        EXPECT_EQ(TrayStatus::iconPercent(c.states, preferences, now), c.fiveHourWindows);
        ASSERT_TRUE(preferences.setTrayShows(TrayShows::nearestLimit));
        EXPECT_EQ(TrayStatus::iconPercent(c.states, preferences, now), c.nearestLimit);
    }
}

int main(int argc, char **argv)
{
    // The environment is set before the application object exists, so that Qt picks up this locale
    // and time zone when it first looks. The expected lines depend on them for forms such as
    // "19:00" and "4 Dec".
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "en_GB.UTF-8");
    qputenv("LANG", "en_GB.UTF-8");
    // Makes the C library take up the TZ value just set.
    tzset();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
