// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/UsageAlerter.h"
#include "tests/ui/settings/SettingsTestSupport.h"

#include <cmath>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

// 2025-06-02 12:00 UTC, the fixture's clock.
const Instant noon{ sys_days{ year{ 2025 } / 6 / 2 } + hours{ 12 } };

// Checks when a low Codex quota raises a notification, what it says and how often it is repeated.
// The helpers here build provider states, which the first tests pass straight to
// UsageAlerter::alertFor with a threshold and a time. The fixture tests take the whole path
// instead: a state published by the recorded source goes through the store to the alerter, which
// posts to a fake that keeps the texts. The alerter remembers what it has announced, so the order
// of published states matters there.
ProviderState codex(double usedPercent, std::optional<Instant> resetsAt, SourceHealth health = SourceHealth::connected)
{
    ProviderState s;
    s.provider = Provider::codex;
    s.health = health;
    // Kept in step with the health, so a stale state is marked in both places.
    s.isQuotaStale = health == SourceHealth::stale;
    s.detail = QStringLiteral("Official usage API");
    QuotaSnapshot q;
    q.primary.usedPercent = usedPercent;
    q.primary.resetsAt = resetsAt;
    // 300 minutes is the five hours that separate the two reset times in the repeat test below.
    q.primary.windowMinutes = 300;
    s.quota = q;
    return s;
}

// Carries no quota, so no threshold can make it alert; the fixture publishes it beside the Codex
// state.
ProviderState claude()
{
    ProviderState s;
    s.provider = Provider::claude;
    s.health = SourceHealth::localOnly;
    return s;
}

TEST(UsageAlerter, AlertsOnlyForAFreshQuotaBelowTheThreshold)
{
    const Instant reset = noon + hours{ 3 } + minutes{ 42 };
    struct Case {
        const char *name;
        ProviderState state;
        double threshold;
        bool alerts;
    };
    // The threshold of 95 used with this state would catch nearly any quota, so only the missing
    // one can keep it quiet.
    ProviderState noQuota = codex(0, std::nullopt);
    noQuota.quota.reset();
    noQuota.health = SourceHealth::localOnly;
    // What remains is 100 minus the used percentage, and it must be strictly below the threshold:
    // 80 used leaves 20 and stays quiet, 80.5 leaves 19.5 and alerts. The stale case leaves 1 and
    // would alert if it were fresh. Not-a-number has to count as no alert.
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
             Case{ "claude has no quota", claude(), 95, false },
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsageAlerter::alertFor(c.state, c.threshold, noon).has_value(), c.alerts);
    }
}

TEST(UsageAlerter, TheAlertSaysHowMuchIsUsedAndWhenItResets)
{
    // A reset on the same day is given as a time only: 12:00 plus 3 h 42 min is 15:42:00.
    const auto today = UsageAlerter::alertFor(codex(83, noon + hours{ 3 } + minutes{ 42 }), 20, noon);
    ASSERT_TRUE(today);
    EXPECT_EQ(today->summary, "Codex usage is running low");
    EXPECT_EQ(today->body, "83% of the current window is used. It resets at 15:42:00.");
    // The reset instant is returned as the window, which gives the alert an identity beyond its
    // text.
    EXPECT_EQ(today->window, noon + hours{ 3 } + minutes{ 42 });

    // A reset on another day adds the date, and 96.4 is shown as a whole 96.
    const auto later = UsageAlerter::alertFor(codex(96.4, noon + days{ 3 }), 20, noon);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "96% of the current window is used. It resets on 5 Jun 2025 at 12:00:00.");

    // Without a reset time the second sentence is left out, but the alert is still raised.
    const auto unknownReset = UsageAlerter::alertFor(codex(90, std::nullopt), 20, noon);
    ASSERT_TRUE(unknownReset);
    EXPECT_EQ(unknownReset->body, "90% of the current window is used.");
}

// The alerter is declared last and so destroyed first, while the store it was given still exists.
struct AlerterFixture : ::testing::Test {
    StoreFixture env;
    FakeNotifications *notifications = nullptr;
    std::unique_ptr<UsageAlerter> alerter;

    void SetUp() override
    {
        // Alerts are off by default, so without this no test here would see one.
        env.preferences().setNotificationsEnabled(true);
        auto fake = std::make_unique<FakeNotifications>();
        // The plain pointer is taken before ownership moves to the alerter, and it is usable only
        // while the alerter keeps the fake.
        notifications = fake.get();
        alerter = std::make_unique<UsageAlerter>(env.store.get(), std::move(fake));
    }
    void publish(const ProviderState &state) { env.source->publish({ claude(), state }, env.now, true); }
};

TEST_F(AlerterFixture, OnceperWindowAndAgainAfterTheReset)
{
    const Instant first = noon + hours{ 2 };
    const Instant second = first + hours{ 5 };
    struct Step {
        const char *name;
        ProviderState state;
        int posted;
    };
    // The steps share one alerter and the numbers are running totals, so they can't be reordered.
    // A reset time one second off still counts as the same window, and a low reading in the new
    // window posts nothing but lets the later 88 alert again.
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
        // Checked right after publishing with no event loop in between, so the alert has to be
        // posted during the publish call.
        EXPECT_EQ(notifications->posted.size(), s.posted);
    }
    // 85 is the reading that first crossed the threshold, not the later 90 or 91.
    EXPECT_TRUE(notifications->posted.at(0).startsWith("Codex usage is running low | 85% of the current window"));
}

TEST_F(AlerterFixture, WithoutAResetInstantUsageBackAboveTheThresholdStartsAFreshWindow)
{
    publish(codex(90, std::nullopt));
    publish(codex(95, std::nullopt));
    EXPECT_EQ(notifications->posted.size(), 1);
    // With no reset time to tell windows apart, recovery is the signal: 10 used leaves 90, well
    // above 20, so the following 85 counts as a new crossing.
    publish(codex(10, std::nullopt));
    publish(codex(85, std::nullopt));
    EXPECT_EQ(notifications->posted.size(), 2);
}

TEST_F(AlerterFixture, NothingWhileAlertsAreOffAndTheThresholdIsTheStoredOne)
{
    env.preferences().setNotificationsEnabled(false);
    publish(codex(99, noon + hours{ 1 }));
    EXPECT_TRUE(notifications->posted.isEmpty());

    // Preferences change while the same alerter keeps running, so it has to use the current values
    // for each published state.
    env.preferences().setNotificationsEnabled(true);
    env.preferences().setCodexThreshold(5);
    publish(codex(90, noon + hours{ 1 })); // 10 remaining, not below 5
    EXPECT_TRUE(notifications->posted.isEmpty());
    env.preferences().setCodexThreshold(50);
    // The reset time is the same as in the two quiet steps, which shows that a state that raised
    // no alert does not use up its window.
    publish(codex(60, noon + hours{ 1 })); // 40 remaining, below 50
    EXPECT_EQ(notifications->posted.size(), 1);
}

} // namespace
