// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ProviderMerge.h"
#include "support/UsageSamples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// A fixed calendar and a fixed noon keep the day boundaries, and so today's tokens, the same on
// any machine at any hour.
const Calendar utc = Calendar::utc();
const Instant now = Instant(sys_days(2026y / June / 15) + 12h);
// 11:00 on the same day: a kept state differs from a new one in its time, while its tokens still
// count as today's.
const Instant earlier = now - 1h;

UsageSample sample(Instant at, std::int64_t tokens)
{
    return test::sampleAt(Provider::codex, at, tokens);
}

// The sample lies at 11:30, inside the day of `now`. Zero tokens give a summary of no samples,
// which is a scan that found nothing, unlike a missing summary, where no scan ran.
UsageSummary summaryWith(std::int64_t tokensToday)
{
    std::vector<UsageSample> samples;
    if (tokensToday != 0)
        samples.push_back(sample(now - 30min, tokensToday));
    return UsageSummary(samples, now, utc);
}

// Only the primary window is filled in, as 300 minutes or five hours; tests that need a secondary
// one set it themselves.
QuotaSnapshot quota(double percent)
{
    QuotaSnapshot q;
    q.primary.usedPercent = percent;
    q.primary.windowMinutes = 300;
    return q;
}

// Starts from the initial state and overlays what an earlier refresh would have left. Health and
// detail stay at their initial values, so a merge that merely copied them would show in the table.
ProviderState previousState(std::optional<QuotaSnapshot> q, std::int64_t tokens, bool partial = false)
{
    ProviderState p = ProviderMerge::initialState(Provider::codex, earlier, utc);
    p.quota = q;
    p.summary = summaryWith(tokens);
    p.updatedAt = earlier;
    p.isPartialHistory = partial;
    return p;
}

// One row of the decision table: the update and the state before it, then the merged state that is
// expected. `quotaPercent` without a value means that no quota may be present at all.
struct MergeCase {
    const char *name;
    ProviderUpdate update;
    std::optional<ProviderState> previous;
    SourceHealth health;
    const char *detail;
    bool stale;
    std::optional<double> quotaPercent;
    std::int64_t todayTokens;
    Instant updatedAt;
    bool partial;
};

// A missing summary means the scan did not run. `quotaFailed` is separate from a missing quota,
// because a fetch that was never tried leaves the quota empty without having failed.
ProviderUpdate update(std::optional<UsageSummary> summary, std::optional<QuotaSnapshot> q, bool quotaFailed,
    bool permission = false, bool partial = false)
{
    ProviderUpdate u;
    u.provider = Provider::codex;
    u.summary = std::move(summary);
    u.quota = q;
    u.quotaFailed = quotaFailed;
    u.historyPermissionRequired = permission;
    u.isPartialHistory = partial;
    u.attemptedAt = now;
    return u;
}

} // namespace

// Walks the order in which a verdict is chosen: a fresh quota, then a kept quota after a failed
// fetch, then missing permission, then history with tokens, and last unavailable. Several rows
// meet two conditions at once to pin down which one wins.
TEST(ProviderMerge, DecisionTable)
{
    using H = SourceHealth;
    // The time follows the new data, not the attempt. A failed fetch beside a scan that ran gives
    // `now`, even with zero tokens; with neither a summary nor a quota the earlier time stays, or
    // `distantPast` if there was no earlier state.
    const std::vector<MergeCase> cases = {
        { "fresh quota wins over everything", update(summaryWith(5), quota(10), false, true), std::nullopt,
            H::connected, "Official usage API", false, 10.0, 5, now, false },
        { "failed fetch keeps the old quota as stale", update(summaryWith(0), std::nullopt, true),
            previousState(quota(41.5), 0), H::stale, "Showing last successful quota", true, 41.5, 0, now, false },
        { "stale beats permission", update(std::nullopt, std::nullopt, true, true), previousState(quota(7), 3),
            H::stale, "Showing last successful quota", true, 7.0, 3, earlier, false },
        { "failed fetch without an earlier quota and with history is local", update(summaryWith(9), std::nullopt, true),
            previousState(std::nullopt, 0), H::localOnly, "Observed from local history", false, std::nullopt, 9, now,
            false },
        { "no grant", update(std::nullopt, std::nullopt, true, true), std::nullopt, H::permissionRequired,
            "Home folder access required", false, std::nullopt, 0, distantPast, false },
        { "no grant keeps the earlier summary", update(std::nullopt, std::nullopt, false, true),
            previousState(std::nullopt, 4, true), H::permissionRequired, "Home folder access required", false,
            std::nullopt, 4, earlier, true },
        { "partial history with tokens", update(summaryWith(8), std::nullopt, false, false, true), std::nullopt,
            H::localOnly, "Partial local history", false, std::nullopt, 8, now, true },
        { "partial history without tokens", update(summaryWith(0), std::nullopt, false, false, true), std::nullopt,
            H::unavailable, "Log in via CLI and refresh", false, std::nullopt, 0, now, true },
        { "all-zero history is unavailable", update(summaryWith(0), std::nullopt, false), std::nullopt, H::unavailable,
            "Log in via CLI and refresh", false, std::nullopt, 0, now, false },
        // The detail follows this refresh's scan; the kept flag still says the kept summary is partial.
        { "failed scan keeps summary, partial flag and time", update(std::nullopt, std::nullopt, false),
            previousState(std::nullopt, 6, true), H::localOnly, "Observed from local history", false, std::nullopt, 6,
            earlier, true },
        { "a quota that was not fetched is kept but not stale", update(summaryWith(0), std::nullopt, false),
            previousState(quota(3), 0), H::unavailable, "Log in via CLI and refresh", false, 3.0, 0, now, false },
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderState s = ProviderMerge::merge(c.update, c.previous, now, utc);
        EXPECT_EQ(s.provider, Provider::codex);
        EXPECT_EQ(s.health, c.health);
        EXPECT_EQ(s.detail.toStdString(), c.detail);
        EXPECT_EQ(s.isQuotaStale, c.stale);
        // The flag and the health say the same thing and must not drift apart, whichever row is
        // merged.
        EXPECT_EQ(s.isQuotaStale, s.health == SourceHealth::stale);
        // Stops the test on a mismatch, since the comparison below dereferences the expected
        // percentage.
        ASSERT_EQ(s.quota.has_value(), c.quotaPercent.has_value());
        if (s.quota) {
            EXPECT_EQ(s.quota->primary.usedPercent, *c.quotaPercent);
        }
        EXPECT_EQ(s.summary.todayTokens, c.todayTokens);
        // The year has an entry for each day even when no sample exists, so its length does not
        // depend on the data.
        EXPECT_EQ(s.summary.last365Days.size(), 365u);
        EXPECT_EQ(s.updatedAt, c.updatedAt);
        EXPECT_EQ(s.isPartialHistory, c.partial);
    }
}

TEST(ProviderMerge, HistoryTestLooksAtTheWholeYear)
{
    // Tokens 200 days ago: nothing in the last 30 days, but the 365-day history passes.
    const std::vector<UsageSample> old{ sample(now - days(200), 50) };
    // `totalTokens` covers the last 30 days and is 0 here, so a verdict based on it would be
    // unavailable. The 50 tokens in the yearly series make it local history.
    const ProviderState s
        = ProviderMerge::merge(update(UsageSummary(old, now, utc), std::nullopt, false), std::nullopt, now, utc);
    EXPECT_EQ(s.summary.totalTokens, 0);
    EXPECT_EQ(s.health, SourceHealth::localOnly);
}

// The window estimate and the models travel with the summary: a scan that ran replaces them, even by nothing; a
// scan that did not run keeps the earlier ones.
TEST(ProviderMerge, WindowAndModelsFollowTheSummary)
{
    const std::vector<UsageSample> samples{ sample(now - 30min, 70) };
    // The earlier state carries a window and models of its own, so the two merges below show
    // whether they were replaced or kept.
    ProviderState before = previousState(std::nullopt, 4);
    before.window = UsageWindowEstimate(samples, earlier);
    before.models = ModelUsage::breakdown(samples, earlier, utc);

    ProviderUpdate scanned = update(summaryWith(0), std::nullopt, false);
    scanned.window = UsageWindowEstimate(samples, now);
    // The scan ran and found no models. An empty list must therefore clear the earlier one and not
    // be taken for a missing value.
    scanned.models = {};
    const ProviderState fresh = ProviderMerge::merge(scanned, before, now, utc);
    EXPECT_EQ(fresh.window, scanned.window);
    EXPECT_TRUE(fresh.models.empty());

    const ProviderState kept = ProviderMerge::merge(update(std::nullopt, std::nullopt, false), before, now, utc);
    EXPECT_EQ(kept.window, before.window);
    EXPECT_EQ(kept.models, before.models);
    // With no scan and no earlier state there is nothing to carry over, so the window stays empty.
    EXPECT_FALSE(ProviderMerge::merge(update(std::nullopt, std::nullopt, false), std::nullopt, now, utc).window);
}

// Whether the summary is a reading of the logs: from the first scan that ran on, also through refreshes whose scan
// did not run; never before one ran, even when a quota arrived.
TEST(ProviderMerge, HistoryIsKnownFromTheFirstScanOn)
{
    const ProviderState initial = ProviderMerge::initialState(Provider::codex, earlier, utc);
    EXPECT_FALSE(initial.hasHistory);
    const ProviderUpdate quotaOnly = update(std::nullopt, quota(42), false);
    // The result feeds the next merge, so the flag is followed through successive refreshes: false
    // after a quota alone, true after a scan, and still true after another quota alone.
    const ProviderState noScan = ProviderMerge::merge(quotaOnly, initial, now, utc);
    EXPECT_FALSE(noScan.hasHistory);
    EXPECT_FALSE(ProviderMerge::merge(quotaOnly, std::nullopt, now, utc).hasHistory);
    const ProviderState scanned = ProviderMerge::merge(update(summaryWith(0), std::nullopt, false), noScan, now, utc);
    EXPECT_TRUE(scanned.hasHistory) << "a scan that found nothing is a measured zero";
    EXPECT_TRUE(ProviderMerge::merge(quotaOnly, scanned, now, utc).hasHistory);
}

// The state shown before any refresh. Its daily series already have their full lengths of 30 and
// 365, so code that walks them needs no special case for a provider not yet read, and
// `distantPast` marks that no data has arrived.
TEST(ProviderMerge, InitialState)
{
    const ProviderState s = ProviderMerge::initialState(Provider::claude, now, utc);
    EXPECT_EQ(s.provider, Provider::claude);
    EXPECT_FALSE(s.quota);
    EXPECT_EQ(s.health, SourceHealth::unavailable);
    EXPECT_EQ(s.detail, QStringLiteral("Waiting for first refresh"));
    EXPECT_EQ(s.updatedAt, distantPast);
    EXPECT_FALSE(s.isPartialHistory);
    EXPECT_FALSE(s.isQuotaStale);
    EXPECT_EQ(s.summary.totalTokens, 0);
    EXPECT_EQ(s.summary.last30Days.size(), 30u);
    EXPECT_EQ(s.summary.last365Days.size(), 365u);
}

// The highest primary percentage is taken and rounded to a whole number, halves away from zero.
// There is no clamping to 0 or 100, and no result when a figure is NaN or the rounded maximum is
// infinite or does not fit an int.
TEST(ProviderMerge, CombinedPercentTable)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        std::vector<std::optional<double>> primaries; // nullopt: a state without a quota
        std::optional<int> expected;
    };
    // From 12.0 and 67.5 the maximum is 67.5, shown as 68; from -2.5 and -7.0 it is -2.5, which
    // becomes -3. NaN stands both before and after 12.0 because a plain maximum may drop it in one
    // order. At the edge, 2147483647.4 rounds to the largest int, while 2147483647.5 rounds one
    // past it and gives nothing.
    const std::vector<Case> cases = {
        { {}, std::nullopt },
        { { std::nullopt, std::nullopt }, std::nullopt },
        { { 12.0, 67.5 }, 68 },
        { { std::nullopt, 41.5 }, 42 },
        { { 0.4 }, 0 },
        { { 0.5 }, 1 },
        { { 2.5 }, 3 },
        { { -0.5 }, -1 },
        { { -2.5, -7.0 }, -3 },
        { { 130.0 }, 130 },
        { { 99.49999 }, 99 },
        { { inf }, std::nullopt },
        { { -inf }, std::nullopt },
        { { nan, 12.0 }, std::nullopt },
        { { 12.0, nan }, std::nullopt },
        { { 2147483647.4 }, std::numeric_limits<int>::max() },
        { { 2147483647.5 }, std::nullopt },
        { { -2147483648.4 }, std::numeric_limits<int>::min() },
        { { -2147483648.5 }, std::nullopt },
        { { 1e300 }, std::nullopt },
    };
    for (const Case &c : cases) {
        std::vector<ProviderState> states;
        std::string trace;
        // A missing primary becomes a state without a quota, which is skipped and not counted as 0
        // percent: nullopt with 41.5 gives 42, and two missing ones give nothing.
        for (const auto &p : c.primaries) {
            ProviderState s = ProviderMerge::initialState(Provider::codex, now, utc);
            if (p) {
                s.quota = quota(*p);
                // At 99 it would win over most rows' primaries if the secondary window were
                // counted.
                s.quota->secondary = QuotaWindow{ 99.0, std::nullopt, std::nullopt }; // never counts
            }
            states.push_back(s);
            trace += p ? std::to_string(*p) + " " : "none ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(ProviderMerge::combinedPercent(states), c.expected);
    }
}

// Labels are matched exactly: a lower-case first letter, a trailing blank or an empty text gives
// nullopt. The loop then sends the listed values through `keyOf` and back, so the two directions
// cannot part unnoticed.
TEST(SourceHealthLabels, RoundTripAndCaseSensitivity)
{
    EXPECT_EQ(sourceHealthFromRawValue("Local history"), SourceHealth::localOnly);
    EXPECT_EQ(sourceHealthFromRawValue("Permission"), SourceHealth::permissionRequired);
    EXPECT_EQ(sourceHealthFromRawValue("local history"), std::nullopt);
    EXPECT_EQ(sourceHealthFromRawValue("Connected "), std::nullopt);
    EXPECT_EQ(sourceHealthFromRawValue(""), std::nullopt);
    for (auto h : { SourceHealth::connected, SourceHealth::localOnly, SourceHealth::stale,
             SourceHealth::permissionRequired, SourceHealth::unavailable })
        EXPECT_EQ(sourceHealthFromRawValue(keyOf(h)), h);
}

// The reason for a failure belongs to one refresh. Unlike the quota, it is not carried over: a new
// failure brings its own reason, and a refresh that succeeded or tried no fetch leaves none.
TEST(ProviderMerge, QuotaFailureIsTheLatestFetchsOwn)
{
    const QuotaFailure notFound{ QuotaFailure::Reason::notFound, { QStringLiteral("/usr/bin/codex") }, {} };
    const QuotaFailure timedOut{ QuotaFailure::Reason::timedOut, {}, {} };
    // Holds both a kept quota and an older reason, so the rows can show that the reason goes even
    // where the update brings no new quota.
    ProviderState failedBefore = previousState(quota(10), 0);
    failedBefore.quotaFailure = timedOut;
    // Sets the flag and the reason together, as the merge is given them for a failed fetch.
    const auto failing = [&](QuotaFailure why) {
        ProviderUpdate u = update(std::nullopt, std::nullopt, true);
        u.quotaFailure = std::move(why);
        return u;
    };
    struct Case {
        const char *name;
        ProviderUpdate update;
        std::optional<ProviderState> previous;
        std::optional<QuotaFailure> expected;
    };
    const std::vector<Case> cases = {
        { "a failed fetch says why", failing(notFound), std::nullopt, notFound },
        { "a failed fetch beside a kept quota says why", failing(notFound), previousState(quota(10), 0), notFound },
        { "a newer reason replaces the older", failing(notFound), failedBefore, notFound },
        { "a quota clears the reason", update(std::nullopt, quota(20), false), failedBefore, std::nullopt },
        { "no fetch tried, no reason", update(summaryWith(5), std::nullopt, false), failedBefore, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProviderMerge::merge(c.update, c.previous, now, utc).quotaFailure, c.expected);
    }
}

namespace
{

Instant inMinutes(int minutes)
{
    return now + std::chrono::minutes(minutes);
}

// The 5-hour window resets 90 minutes after `now`, at 13:30, and the weekly one after 4320
// minutes, three days on. Their lengths, 300 and 10080 minutes, let a test tell which window
// stands in the primary place. The second time marks an answer that carried no limits.
ClaudeLimits claudeFigures(Instant receivedAt, std::optional<Instant> answerWithoutLimitsAt = std::nullopt)
{
    ClaudeLimits limits;
    limits.receivedAt = receivedAt;
    limits.sessionId = "s-1";
    limits.fiveHour = QuotaWindow{ 41, inMinutes(90), 300 };
    limits.sevenDay = QuotaWindow{ 62.5, inMinutes(3 * 24 * 60), 10080 };
    limits.answerWithoutLimitsAt = answerWithoutLimitsAt;
    return limits;
}

} // namespace

// What Claude's recorded figures become at a moment: both windows while the 5-hour one runs, the weekly one alone
// after its reset, nothing after both; an API-key login (an answer without limits after the figures) has none.
TEST(ProviderMerge, ClaudesRecordedLimitsAtAMoment)
{
    const Instant received = now - 10min;
    const ClaudeLimits figures = claudeFigures(received);
    struct Case {
        const char *name;
        ClaudeLimits limits;
        Instant at;
        std::optional<double> primary;
        std::optional<double> secondary;
        bool hasNoWindows;
        std::optional<Instant> nextChange;
    };
    // No figures were ever received here, just an answer without limits, which is how an API-key
    // login looks from the start.
    ClaudeLimits apiKey;
    apiKey.answerWithoutLimitsAt = received;
    ClaudeLimits fiveHourAlone = figures;
    fiveHourAlone.sevenDay.reset();
    // A window counts as reset at the very instant of its reset time: at 90 minutes the weekly
    // 62.5 has already moved to the primary place, and the next change becomes the weekly reset.
    // The answer without limits matters only when newer than the figures: at `now - 1min` it hides
    // those received ten minutes ago, but one minute before them it changes nothing.
    for (const Case &c :
        {
            Case{ "both windows run", figures, now, 41, 62.5, false, inMinutes(90) },
            Case{ "the 5-hour window has reset", figures, inMinutes(90), 62.5, std::nullopt, false,
                inMinutes(3 * 24 * 60) },
            Case{ "both have reset", figures, inMinutes(3 * 24 * 60), std::nullopt, std::nullopt, false, std::nullopt },
            Case{ "one window only", fiveHourAlone, now, 41, std::nullopt, false, inMinutes(90) },
            Case{ "an API key, never any figures", apiKey, now, std::nullopt, std::nullopt, true, std::nullopt },
            Case{ "a subscription, then an API-key login", claudeFigures(received, now - 1min), now, std::nullopt,
                std::nullopt, true, std::nullopt },
            Case{ "an API-key answer, then figures", claudeFigures(received, received - 1min), now, 41, 62.5, false,
                inMinutes(90) },
        }) {
        SCOPED_TRACE(c.name);
        const ProviderMerge::RecordedQuota r = ProviderMerge::recordedQuota(c.limits, c.at);
        EXPECT_EQ(r.origin, QuotaOrigin::claudeCode);
        EXPECT_EQ(r.hasNoWindows, c.hasNoWindows);
        // The next change is the moment the shown windows will differ, so it is empty once nothing
        // is left to reset.
        EXPECT_EQ(r.nextChange, c.nextChange);
        ASSERT_EQ(r.quota.has_value(), c.primary.has_value());
        // The checks below read the quota itself, which the rows without a current window do not
        // have.
        if (!r.quota)
            continue;
        // The time is that of the recording, not the moment asked about, so the age of the figures
        // stays visible.
        EXPECT_EQ(r.seenAt, received);
        EXPECT_EQ(r.quota->provider, Provider::claude);
        EXPECT_EQ(r.quota->confidence, MeasurementConfidence::exact);
        EXPECT_EQ(r.quota->primary.usedPercent, *c.primary);
        EXPECT_EQ(r.quota->secondary.has_value(), c.secondary.has_value());
        if (r.quota->secondary) {
            EXPECT_EQ(r.quota->secondary->usedPercent, *c.secondary);
        }
    }
}

// The health table with recorded limits: Claude Code's figures make Claude connected over any history verdict; a
// live Codex quota, fresh or kept, wins over its log, and the log's figures leave Codex's verdict as it was.
TEST(ProviderMerge, RecordedLimitsAndTheHealthTable)
{
    const auto claudeState = [](SourceHealth health, const char *detail) {
        ProviderState s = ProviderMerge::initialState(Provider::claude, now, utc);
        s.health = health;
        s.detail = QString::fromUtf8(detail);
        return s;
    };
    // The stale flag is derived from the health, which keeps the pair consistent as `merge` leaves
    // it.
    const auto codexState = [](std::optional<QuotaSnapshot> q, SourceHealth health, const char *detail) {
        ProviderState s = previousState(q, 100);
        s.health = health;
        s.detail = QString::fromUtf8(detail);
        s.isQuotaStale = health == SourceHealth::stale;
        return s;
    };
    const ProviderMerge::RecordedQuota claudeCode = ProviderMerge::recordedQuota(claudeFigures(now - 10min), now);
    // Codex's log is given one window, 33 percent with an hour left to run, so it can be told from
    // the live quota's 70.
    CodexLoggedLimits logged{ now - 12min, QuotaWindow{ 33, inMinutes(60), 300 }, std::nullopt };
    const ProviderMerge::RecordedQuota codexLog = ProviderMerge::recordedQuota(logged, now);
    // Made by hand, with the flag alone set: no quota and no time go with a login that has no
    // windows.
    ProviderMerge::RecordedQuota apiKey;
    apiKey.hasNoWindows = true;

    // `merged` is the state as the merge left it and `recorded` is what gets laid over it; the
    // remaining fields are expected of the result.
    struct Case {
        const char *name;
        ProviderState merged;
        ProviderMerge::RecordedQuota recorded;
        SourceHealth health;
        const char *detail;
        std::optional<double> percent;
        QuotaOrigin origin;
        std::optional<Instant> seenAt;
        bool hasNoWindows;
    };
    // Five days on, both of Claude's windows have reset, so the history verdict stands and the
    // origin stays `live`, the value it has when no recorded figure is used. Codex's live 70 beats
    // the logged 33 whether it is fresh or kept. With no quota the 33 fills the gap, yet the
    // health remains local history.
    for (const Case &c :
        {
            Case{ "Claude, history", claudeState(SourceHealth::localOnly, ProviderMerge::observedDetail), claudeCode,
                SourceHealth::connected, ProviderMerge::claudeCodeDetail, 41, QuotaOrigin::claudeCode, now - 10min,
                false },
            Case{ "Claude, no home folder",
                claudeState(SourceHealth::permissionRequired, ProviderMerge::permissionDetail), claudeCode,
                SourceHealth::connected, ProviderMerge::claudeCodeDetail, 41, QuotaOrigin::claudeCode, now - 10min,
                false },
            Case{ "Claude, figures all reset", claudeState(SourceHealth::localOnly, ProviderMerge::observedDetail),
                ProviderMerge::recordedQuota(claudeFigures(now - 10min), inMinutes(5 * 24 * 60)),
                SourceHealth::localOnly, ProviderMerge::observedDetail, std::nullopt, QuotaOrigin::live, std::nullopt,
                false },
            Case{ "Claude, API key", claudeState(SourceHealth::localOnly, ProviderMerge::observedDetail), apiKey,
                SourceHealth::localOnly, ProviderMerge::observedDetail, std::nullopt, QuotaOrigin::live, std::nullopt,
                true },
            Case{ "Codex, live", codexState(quota(70), SourceHealth::connected, ProviderMerge::connectedDetail),
                codexLog, SourceHealth::connected, ProviderMerge::connectedDetail, 70, QuotaOrigin::live, std::nullopt,
                false },
            Case{ "Codex, kept quota", codexState(quota(70), SourceHealth::stale, ProviderMerge::staleDetail), codexLog,
                SourceHealth::stale, ProviderMerge::staleDetail, 70, QuotaOrigin::live, std::nullopt, false },
            Case{ "Codex, no answer yet",
                codexState(std::nullopt, SourceHealth::localOnly, ProviderMerge::observedDetail), codexLog,
                SourceHealth::localOnly, ProviderMerge::observedDetail, 33, QuotaOrigin::codexLog, now - 12min, false },
            Case{ "Codex, nothing logged",
                codexState(std::nullopt, SourceHealth::unavailable, ProviderMerge::unavailableDetail),
                ProviderMerge::RecordedQuota{}, SourceHealth::unavailable, ProviderMerge::unavailableDetail,
                std::nullopt, QuotaOrigin::live, std::nullopt, false },
        }) {
        SCOPED_TRACE(c.name);
        const ProviderState s = ProviderMerge::withRecordedQuota(c.merged, c.recorded);
        EXPECT_EQ(s.health, c.health);
        EXPECT_EQ(s.detail.toStdString(), c.detail);
        EXPECT_EQ(s.quota.has_value(), c.percent.has_value());
        if (s.quota && c.percent) {
            EXPECT_EQ(s.quota->primary.usedPercent, *c.percent);
        }
        EXPECT_EQ(s.quotaOrigin, c.origin);
        EXPECT_EQ(s.quotaSeenAt, c.seenAt);
        EXPECT_EQ(s.hasNoWindows, c.hasNoWindows);
        // Laying recorded figures over a state neither sets nor clears the stale flag, which
        // speaks of the live quota alone.
        EXPECT_EQ(s.isQuotaStale, c.merged.isQuotaStale);
    }
    // Claude's figures count in the combined percentage like any quota, but not its week standing in for a 5-hour
    // window that has reset.
    const auto claudeWith = [&](const ProviderMerge::RecordedQuota &r) {
        return ProviderMerge::withRecordedQuota(claudeState(SourceHealth::localOnly, ""), r);
    };
    const ProviderState codex12 = codexState(quota(12), SourceHealth::connected, "");
    // Both are 5-hour figures, so the higher one counts: 41 from Claude over 12 from Codex.
    EXPECT_EQ(ProviderMerge::combinedPercent({ claudeWith(claudeCode), codex12 }), 41);
    // At 90 minutes the 5-hour window has just reset, which leaves the weekly 62.5 in the primary
    // place. The check on 10080 makes sure of that before the percentages are compared.
    const auto weekAlone = ProviderMerge::recordedQuota(claudeFigures(now - 10min), inMinutes(90));
    ASSERT_EQ(weekAlone.quota->primary.windowMinutes, 10080);
    // Had the week counted, the result would be 63. It is left out, so Codex's 12 remains, and
    // with Claude alone there is no percentage at all.
    EXPECT_EQ(ProviderMerge::combinedPercent({ claudeWith(weekAlone), codex12 }), 12);
    EXPECT_FALSE(ProviderMerge::combinedPercent({ claudeWith(weekAlone) }));
}

// The text names the tool's folder, which is the parent of the log roots, with the home shortened
// to `~`. Whether logs were found chooses between saying that there are none yet and that they
// hold no usage within the year.
TEST(ProviderMerge, WhereAServiceWithoutUsageLooked)
{
    const QString home = QStringLiteral("/home/ada");
    // The two Codex roots share the parent `.codex`, which is named once. With no roots at all the
    // text falls back to the tool's usual folder under the home, so it still tells the user where
    // to look.
    const struct {
        Provider provider;
        std::vector<std::filesystem::path> roots;
        bool logsFound;
        const char *text;
    } cases[] = {
        { Provider::claude, { "/home/ada/.claude/projects" }, false, "No Claude Code logs under ~/.claude yet" },
        { Provider::codex, { "/home/ada/.codex/sessions", "/home/ada/.codex/archived_sessions" }, true,
            "No Codex usage in the last year under ~/.codex" },
        // Outside the home the path stands whole; a home that is a prefix of another folder's name is no home.
        { Provider::claude, { "/srv/ada/.claude/projects" }, false, "No Claude Code logs under /srv/ada/.claude yet" },
        { Provider::codex, { "/home/adam/.codex/sessions" }, false, "No Codex logs under /home/adam/.codex yet" },
        { Provider::codex, {}, false, "No Codex logs under ~/.codex yet" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ProviderMerge::noUsageDetail(
                      c.provider, ProviderMerge::toolFolderText(c.provider, c.roots, home), c.logsFound)
                      .toStdString(),
            c.text);
    }
}
