// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageAlertPolicy.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedUsageSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <tuple>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// 2025-06-02 12:00 UTC.
const Instant noon{ sys_days{ year{ 2025 } / 6 / 2 } + hours{ 12 } };

// The quota is engaged for every call, even at 0 %, so a case that needs a Codex state without one
// has to reset it afterwards. Passing no `resetsAt` gives a window that cannot be told apart by
// its end.
ProviderState codex(double usedPercent, std::optional<Instant> resetsAt, SourceHealth health = SourceHealth::connected)
{
    ProviderState s;
    s.provider = Provider::codex;
    s.health = health;
    // Derived from `health`, so a caller that asks for a stale state gets both signs of it and the
    // two cannot disagree.
    s.isQuotaStale = health == SourceHealth::stale;
    s.detail = QStringLiteral("Official usage API");
    QuotaSnapshot q;
    q.primary.usedPercent = usedPercent;
    q.primary.resetsAt = resetsAt;
    // 300 minutes make the five-hour window; the weekly one is 10080 in the cases further down.
    q.primary.windowMinutes = 300;
    s.quota = q;
    return s;
}

// Neither a quota nor an estimated window is set, which leaves nothing to measure against a
// threshold. That makes it both a case of its own and the silent companion in `publish`.
ProviderState claude()
{
    ProviderState s;
    s.provider = Provider::claude;
    s.health = SourceHealth::localOnly;
    return s;
}

// The threshold is a share remaining, while the state holds a share used, and the comparison is
// strict: 83 used leaves 17, below 20, and alerts; 80 used leaves exactly 20 and does not. A NaN
// on either side has to end in no alert.
TEST(UsageAlertPolicy, AlertsOnlyForAFreshQuotaBelowTheThreshold)
{
    const Instant reset = noon + hours{ 3 } + minutes{ 42 };
    struct Case {
        const char *name;
        ProviderState state;
        double threshold;
        bool alerts;
    };
    // Starts as a Codex state and then loses its quota, so the missing quota is tested apart from
    // the Claude case. With a threshold of 95 nearly any real figure would alert.
    ProviderState noQuota = codex(0, std::nullopt);
    noQuota.quota.reset();
    noQuota.health = SourceHealth::localOnly;
    for (const Case &c : {
             Case{ "remaining 17 below 20", codex(83, reset), 20, true },
             Case{ "remaining exactly 20 is not below", codex(80, reset), 20, false },
             Case{ "remaining 21", codex(79, reset), 20, false },
             Case{ "fractional: remaining 19.5", codex(80.5, reset), 20, true },
             Case{ "used up", codex(100, reset), 5, true },
             Case{ "over the limit", codex(130, reset), 5, true },
             Case{ "high threshold", codex(10, reset), 95, true },
             Case{ "stale quota never alerts", codex(99, reset, SourceHealth::stale), 20, false },
             Case{ "no quota", noQuota, 95, false },
             Case{ "not a number", codex(std::nan(""), reset), 20, false },
             Case{ "threshold not a number", codex(99, reset), std::nan(""), false },
             Case{ "claude has no quota", claude(), 95, false },
         }) {
        SCOPED_TRACE(c.name);
        const auto alert = UsageAlertPolicy::alertFor(c.state, c.threshold);
        EXPECT_EQ(alert.has_value(), c.alerts);
        // EXPECT_EQ does not stop the test on a mismatch, so the alert is looked into only when
        // there is one.
        if (alert) {
            EXPECT_EQ(alert->provider, Provider::codex);
            // The used share is passed on as it came, so 130 stays 130 and is not cut to 100. The
            // last member is empty because a measured quota is not compared with a reference
            // window or budget.
            EXPECT_EQ(alert->window, (WatchedWindow{ c.state.quota->primary.usedPercent, reset, std::nullopt }));
        }
    }
}

/// Claude with an estimated window running until `resetsAt` holding `tokens`, and a largest past window of 2M.
ProviderState claudeWindow(std::int64_t tokens, Instant resetsAt, SourceHealth health = SourceHealth::localOnly)
{
    ProviderState s = claude();
    s.health = health;
    // `alertFor` takes no clock, so the state carries the moment of its scan. A window whose
    // `resetsAt` is also noon has therefore already ended when this state is judged.
    s.updatedAt = noon;
    UsageWindowEstimate estimate;
    // The start is counted back five hours from the reset, so callers move the whole window by
    // moving its end.
    estimate.current = CurrentUsageWindow{ UsageWindow{ resetsAt - hours{ 5 }, resetsAt, tokens }, 0, tokens };
    // A five-hour window of the day before, 06:00 to 11:00, well clear of the current one. Its 2M
    // tokens are the 100 % mark, so 1.7M in the current window is 85 % used.
    estimate.largestCompleted = UsageWindow{ noon - hours{ 30 }, noon - hours{ 25 }, 2'000'000 };
    s.window = estimate;
    return s;
}

TEST(UsageAlertPolicy, ClaudesEstimatedWindowAgainstItsReference)
{
    const Instant reset = noon + hours{ 2 };
    ProviderState quiet = claudeWindow(0, reset);
    // Keeps the reference and drops the running window; `firstWindow` below does the reverse. Each
    // leaves one half of the division missing.
    quiet.window->current.reset();
    // 1.9M would be 95 % of the usual 2M, so only the missing reference can explain the silence
    // expected here.
    ProviderState firstWindow = claudeWindow(1'900'000, reset);
    firstWindow.window->largestCompleted.reset();
    // Left at its defaults; the expected `largestWindow` in the cases below holds the default
    // reference to that kind.
    UsageAlertSettings largest;
    UsageAlertSettings budget;
    budget.claudeReference = WindowReferenceKind::budget;
    // Half of the largest past window, so the two references give different answers: 850K is 85 %
    // of this budget but only 42.5 % of 2M, which would not alert.
    budget.claudeBudget = 1'000'000;
    struct Case {
        const char *name;
        ProviderState state;
        UsageAlertSettings settings;
        std::optional<WatchedWindow> expected;
    };
    for (const Case &c : {
             Case{ "1.7M of the largest 2M leaves 15 %", claudeWindow(1'700'000, reset), largest,
                 WatchedWindow{ 85, reset, WindowReferenceKind::largestWindow } },
             Case{ "1.6M of 2M leaves exactly 20 %", claudeWindow(1'600'000, reset), largest, std::nullopt },
             Case{ "850K of a 1M budget", claudeWindow(850'000, reset), budget,
                 WatchedWindow{ 85, reset, WindowReferenceKind::budget } },
             Case{ "past the budget", claudeWindow(1'500'000, reset), budget,
                 WatchedWindow{ 150, reset, WindowReferenceKind::budget } },
             Case{ "no window running", quiet, largest, std::nullopt },
             Case{ "no reference yet", firstWindow, largest, std::nullopt },
             Case{ "the window had reset when the scan ran", claudeWindow(1'900'000, noon), largest, std::nullopt },
             Case{ "history not readable", claudeWindow(1'900'000, reset, SourceHealth::permissionRequired), largest,
                 std::nullopt },
         }) {
        SCOPED_TRACE(c.name);
        const auto alert = UsageAlertPolicy::alertFor(c.state, 20, c.settings);
        // Fatal on purpose: past this line both optionals are known to agree, so `*c.expected` can
        // be read whenever there is an alert. A mismatch ends the whole test, not just this case.
        ASSERT_EQ(alert.has_value(), c.expected.has_value());
        if (alert) {
            EXPECT_EQ(alert->provider, Provider::claude);
            EXPECT_EQ(alert->window, *c.expected);
        }
    }
}

/// Claude with the figures Claude Code recorded: the window of `windowMinutes` at `usedPercent`, until `resetsAt`.
ProviderState claudeRecorded(double usedPercent, Instant resetsAt, std::int64_t windowMinutes = 300)
{
    ProviderState s = claudeWindow(1'900'000, resetsAt); // an estimate that alone would alert
    s.health = SourceHealth::connected;
    // The requested window goes in as the primary one whatever its length, and there is no
    // secondary. A weekly figure thus sits where the five-hour one normally does, and
    // `windowMinutes` is what tells them apart.
    s.quota = QuotaSnapshot{ Provider::claude, QuotaWindow{ usedPercent, resetsAt, windowMinutes }, std::nullopt,
        MeasurementConfidence::exact };
    s.quotaOrigin = QuotaOrigin::claudeCode;
    s.quotaSeenAt = noon - minutes{ 3 };
    return s;
}

// Claude Code's figures replace the estimate: the real 5-hour share alerts, and only that window's.
TEST(UsageAlertPolicy, ClaudesRecordedFiveHourShare)
{
    const Instant reset = noon + hours{ 2 };
    // 1 % remaining would alert for a live quota, so the silence has to come from where the
    // figures were read, not from their size.
    ProviderState codexFromLog = codex(99, reset, SourceHealth::localOnly);
    codexFromLog.quotaOrigin = QuotaOrigin::codexLog;
    struct Case {
        const char *name;
        ProviderState state;
        std::optional<WatchedWindow> expected;
    };
    for (const Case &c : {
             Case{ "85 % of the 5-hour window", claudeRecorded(85, reset), WatchedWindow{ 85, reset, std::nullopt } },
             Case{ "10 %: the estimate's 95 % does not count", claudeRecorded(10, reset), std::nullopt },
             Case{ "only the weekly window runs", claudeRecorded(99, reset + hours{ 48 }, 10080), std::nullopt },
             Case{ "Codex figures read back from its log", codexFromLog, std::nullopt },
         }) {
        SCOPED_TRACE(c.name);
        const auto alert = UsageAlertPolicy::alertFor(c.state, 20);
        ASSERT_EQ(alert.has_value(), c.expected.has_value());
        if (alert) {
            EXPECT_EQ(alert->provider, Provider::claude);
            EXPECT_EQ(alert->window, *c.expected);
        }
    }
}

/// A policy watching a store that a recorded source feeds; alerts due are shown (delivered) unless told otherwise.
struct PolicyFixture : ::testing::Test {
    // Builds the chain from source to store to policy. The preferences are shared with the store,
    // so a test can change a setting later and the next publish is judged by it.
    void SetUp() override
    {
        preferences->setNotificationsEnabled(true);
        UsageStore::Dependencies deps;
        deps.preferences = preferences;
        deps.codexCandidates = QStringList{};
        deps.clock = [] { return noon; };
        deps.source = source;
        store = std::make_unique<UsageStore>(std::move(deps));
        // The policy gets a plain pointer and does not own the store. Members are destroyed in
        // reverse order of declaration, so `policy` has to stay declared after `store`.
        policy = std::make_unique<UsageAlertPolicy>(store.get());
        // Sender and receiver live in one thread, so the slot runs inside `publish` and tests can
        // read `due` right after it without an event loop.
        QObject::connect(policy.get(), &UsageAlertPolicy::alertDue, policy.get(), [this](const UsageAlert &alert) {
            due.push_back(alert);
            // Reporting delivery is what uses up the window's alert. Without it the alert is
            // recorded here but comes again with the next reading.
            if (deliver)
                policy->delivered(alert);
        });
    }
    // Claude goes first, as in the store's own list, and has nothing to alert about, so each entry
    // in `due` comes from `state`.
    void publish(const ProviderState &state) { source->publish({ claude(), state }, noon, true); }

    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences
        = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
    std::shared_ptr<RecordedUsageSource> source = std::make_shared<RecordedUsageSource>();
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<UsageAlertPolicy> policy;
    std::vector<UsageAlert> due;
    bool deliver = true;
};

// The steps run through one policy and build on each other, so their order matters. A reset time
// that moves by one second must still count as the same window, while one five hours later opens a
// new one.
TEST_F(PolicyFixture, OncePerWindowAndAgainAfterTheReset)
{
    const Instant first = noon + hours{ 2 };
    const Instant second = first + hours{ 5 };
    struct Step {
        const char *name;
        ProviderState state;
        // A running total of alerts since the start, not the number this step adds.
        std::size_t due;
    };
    for (const Step &s : {
             Step{ "above the threshold", codex(50, first), 0 },
             Step{ "crosses it", codex(85, first), 1 },
             Step{ "next refresh, same window", codex(90, first), 1 },
             Step{ "same window, reset time rounded differently", codex(91, first + seconds{ 1 }), 1 },
             Step{ "fetch failed, kept quota", codex(91, first, SourceHealth::stale), 1 },
             Step{ "window reset, usage low", codex(3, second), 1 },
             Step{ "new window crosses", codex(88, second), 2 },
             Step{ "and stays quiet", codex(99, second), 2 },
         }) {
        SCOPED_TRACE(s.name);
        publish(s.state);
        EXPECT_EQ(due.size(), s.due);
    }
    // The alert keeps the figure of the crossing, 85, not the 90 or 91 read later in that window.
    EXPECT_EQ(due.at(0), (UsageAlert{ Provider::codex, WatchedWindow{ 85, first, std::nullopt } }));
}

// Claude's real figures arrive between refreshes, after every answer: one alert per 5-hour window, named by its
// reset, and one more once a new window crosses the threshold.
TEST_F(PolicyFixture, ClaudeOncePerRecordedWindow)
{
    const Instant first = noon + hours{ 2 };
    const Instant second = first + hours{ 5 };
    // With 90 % remaining Codex stays silent, so the count moves only with Claude's figures.
    const ProviderState quietCodex = codex(10, first);
    // The list needs one tuple type for all its elements, hence the `u` on each count.
    for (const auto &[name, state, count] : {
             std::tuple{ "crosses it", claudeRecorded(82, first), 1u },
             std::tuple{ "the next answer, same window", claudeRecorded(86, first), 1u },
             std::tuple{ "a new window, low", claudeRecorded(4, second), 1u },
             std::tuple{ "the new window crosses", claudeRecorded(81, second), 2u },
         }) {
        SCOPED_TRACE(name);
        // Published directly because `publish` would put a second, empty Claude state in front of
        // this one.
        source->publish({ state, quietCodex }, noon, true);
        EXPECT_EQ(due.size(), std::size_t(count));
    }
    EXPECT_EQ(due.at(1), (UsageAlert{ Provider::claude, WatchedWindow{ 81, second, std::nullopt } }));
}

// With no reset time to name the window, a reading back above the threshold is the only sign of a
// new one. 90 alerts and 95 is the same window; 10 used leaves 90 and arms the policy again, so 85
// gives the second alert.
TEST_F(PolicyFixture, WithoutAResetInstantUsageBackAboveTheThresholdStartsAFreshWindow)
{
    publish(codex(90, std::nullopt));
    publish(codex(95, std::nullopt));
    EXPECT_EQ(due.size(), 1u);
    publish(codex(10, std::nullopt));
    publish(codex(85, std::nullopt));
    EXPECT_EQ(due.size(), 2u);
}

TEST_F(PolicyFixture, AnAlertThatWasNotShownIsDueAgainAtTheNextRefresh)
{
    // Nothing is acknowledged from here on, so 90 and 91 each raise an alert although they share a
    // window.
    deliver = false;
    publish(codex(90, noon + hours{ 1 }));
    publish(codex(91, noon + hours{ 1 }));
    EXPECT_EQ(due.size(), 2u);
    // The third alert is acknowledged, so the fourth reading is quiet and the total stops at 3.
    deliver = true;
    publish(codex(92, noon + hours{ 1 }));
    publish(codex(93, noon + hours{ 1 }));
    EXPECT_EQ(due.size(), 3u);
}

// All readings name the same reset. The alert at the end therefore also shows that readings taken
// while alerts were off, or above the threshold, did not use up the window's single alert.
TEST_F(PolicyFixture, NothingWhileAlertsAreOffAndTheThresholdIsTheStoredOne)
{
    preferences->setNotificationsEnabled(false);
    publish(codex(99, noon + hours{ 1 }));
    EXPECT_TRUE(due.empty());

    preferences->setNotificationsEnabled(true);
    preferences->setCodexThreshold(5);
    publish(codex(90, noon + hours{ 1 })); // 10 remaining, not below 5
    EXPECT_TRUE(due.empty());
    // Usage falls from 90 to 60 in the next reading and still alerts, because the limit is read
    // from the preferences again and not kept from an earlier one.
    preferences->setCodexThreshold(50);
    publish(codex(60, noon + hours{ 1 })); // 40 remaining, below 50
    EXPECT_EQ(due.size(), 1u);
}

} // namespace

namespace
{

// Writes the whole log anew at each call. Ids follow the position in the list, so a caller that
// only appends keeps the id of every earlier message.
void writeClaudeLog(const QString &path, const std::vector<std::pair<const char *, int>> &messages)
{
    // Opening a file for writing does not create its folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    int id = 0;
    for (const auto &[at, tokens] : messages) {
        // The line break is a separate ordinary literal because `\n` inside the raw string would
        // stay two characters. The `arg` calls fill the placeholders in order: time, id, tokens.
        file.write(QStringLiteral(
            R"({"type":"assistant","timestamp":"%1","message":{"id":"m%2","model":"claude-opus-4-1","usage":{"input_tokens":%3}}})"
            "\n")
                       .arg(QString::fromLatin1(at))
                       .arg(++id)
                       .arg(tokens)
                       .toUtf8());
    }
}

} // namespace

// The whole road from Claude's log to an alert: real loads of a small history, read at three moments. By hand:
// yesterday's window (09:00 to 14:00) held 1,000,000 tokens, the largest past window. Today's opened at 10:00 and
// resets at 15:00; at 11:00 it holds 500,000 (50 %), at 12:00 850,000 (85 %, below 20 % left: one alert), at 12:30
// 950,000 (still the same window: no second alert).
TEST(UsageAlertPolicy, OneClaudeAlertWhenTheEstimateCrossesTheThreshold)
{
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString log = home + QStringLiteral("/.claude/projects/p/session.jsonl");
    auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
    preferences->setNotificationsEnabled(true);
    // Set before the store is built, since the store resolves its home folder at construction.
    preferences->setHomeFolder(home.toUtf8());
    Instant now = noon;
    UsageStore::Dependencies deps;
    deps.preferences = preferences;
    deps.codexCandidates = QStringList{};
    // Captured by reference so the loop can move time forward; `now` is declared before the store
    // and so outlives it.
    deps.clock = [&now] { return now; };
    // Keeps day boundaries independent of the time zone of the machine.
    deps.calendar = [] { return Calendar::utc(); };
    UsageStore store(std::move(deps));
    UsageAlertPolicy policy(&store);
    std::vector<UsageAlert> due;
    QObject::connect(&policy, &UsageAlertPolicy::alertDue, &policy, [&](const UsageAlert &alert) {
        due.push_back(alert);
        policy.delivered(alert);
    });

    std::vector<std::pair<const char *, int>> messages = { { "2025-06-01T09:10:00Z", 600'000 },
        { "2025-06-01T13:50:00Z", 400'000 }, { "2025-06-02T10:20:00Z", 500'000 } };
    // Each moment lies after the message added with it, so nothing is dated in the future when it
    // is read. The first step adds 0 tokens and leaves the window at 500,000.
    const struct {
        Instant at;
        std::pair<const char *, int> added;
        std::size_t due;
    } steps[] = {
        { noon - hours{ 1 }, { "2025-06-02T10:40:00Z", 0 }, 0 },
        { noon, { "2025-06-02T11:45:00Z", 350'000 }, 1 },
        { noon + minutes{ 30 }, { "2025-06-02T12:20:00Z", 100'000 }, 1 },
    };
    for (const auto &step : steps) {
        messages.push_back(step.added);
        writeClaudeLog(log, messages);
        // The store is idle here, as each earlier step waited for that, so no background load
        // reads the clock while it changes. Log and time must both be in place before the refresh.
        now = step.at;
        store.refresh();
        // Waiting runs the event loop, which the results of the loads need to reach the store and
        // then the policy.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.isIdle(); }, 10000));
        EXPECT_EQ(due.size(), step.due);
    }
    // Fatal because the lines below index the first entry.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].provider, Provider::claude);
    // 85 is the share at the second step, (500,000 + 350,000) / 1,000,000. The 95 % of the third
    // step raised no alert and does not change this one.
    EXPECT_EQ(due[0].window,
        (WatchedWindow{
            85, Instant{ sys_days{ year{ 2025 } / 6 / 2 } + hours{ 15 } }, WindowReferenceKind::largestWindow }));
}
