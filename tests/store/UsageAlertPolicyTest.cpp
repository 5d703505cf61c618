// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageAlertPolicy.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedUsageSource.h"

#include <QTemporaryDir>

#include <cmath>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// 2025-06-02 12:00 UTC.
const Instant noon{ sys_days{ year{ 2025 } / 6 / 2 } + hours{ 12 } };

ProviderState codex(double usedPercent, std::optional<Instant> resetsAt, SourceHealth health = SourceHealth::connected)
{
    ProviderState s;
    s.provider = Provider::codex;
    s.health = health;
    s.isQuotaStale = health == SourceHealth::stale;
    s.detail = QStringLiteral("Official usage API");
    QuotaSnapshot q;
    q.primary.usedPercent = usedPercent;
    q.primary.resetsAt = resetsAt;
    q.primary.windowMinutes = 300;
    s.quota = q;
    return s;
}

ProviderState claude()
{
    ProviderState s;
    s.provider = Provider::claude;
    s.health = SourceHealth::localOnly;
    return s;
}

TEST(UsageAlertPolicy, AlertsOnlyForAFreshQuotaBelowTheThreshold)
{
    const Instant reset = noon + hours{ 3 } + minutes{ 42 };
    struct Case {
        const char *name;
        ProviderState state;
        double threshold;
        bool alerts;
    };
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
        if (alert) {
            EXPECT_EQ(alert->provider, Provider::codex);
            EXPECT_EQ(alert->window, (WatchedWindow{ c.state.quota->primary.usedPercent, reset }));
        }
    }
}

/// A policy watching a store that a recorded source feeds; alerts due are shown (delivered) unless told otherwise.
struct PolicyFixture : ::testing::Test {
    void SetUp() override
    {
        preferences->setNotificationsEnabled(true);
        UsageStore::Dependencies deps;
        deps.preferences = preferences;
        deps.codexCandidates = QStringList{};
        deps.clock = [] { return noon; };
        deps.source = source;
        store = std::make_unique<UsageStore>(std::move(deps));
        policy = std::make_unique<UsageAlertPolicy>(store.get());
        QObject::connect(policy.get(), &UsageAlertPolicy::alertDue, policy.get(), [this](const UsageAlert &alert) {
            due.push_back(alert);
            if (deliver)
                policy->delivered(alert);
        });
    }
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

TEST_F(PolicyFixture, OncePerWindowAndAgainAfterTheReset)
{
    const Instant first = noon + hours{ 2 };
    const Instant second = first + hours{ 5 };
    struct Step {
        const char *name;
        ProviderState state;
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
    EXPECT_EQ(due.at(0), (UsageAlert{ Provider::codex, WatchedWindow{ 85, first } }));
}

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
    deliver = false;
    publish(codex(90, noon + hours{ 1 }));
    publish(codex(91, noon + hours{ 1 }));
    EXPECT_EQ(due.size(), 2u);
    deliver = true;
    publish(codex(92, noon + hours{ 1 }));
    publish(codex(93, noon + hours{ 1 }));
    EXPECT_EQ(due.size(), 3u);
}

TEST_F(PolicyFixture, NothingWhileAlertsAreOffAndTheThresholdIsTheStoredOne)
{
    preferences->setNotificationsEnabled(false);
    publish(codex(99, noon + hours{ 1 }));
    EXPECT_TRUE(due.empty());

    preferences->setNotificationsEnabled(true);
    preferences->setCodexThreshold(5);
    publish(codex(90, noon + hours{ 1 })); // 10 remaining, not below 5
    EXPECT_TRUE(due.empty());
    preferences->setCodexThreshold(50);
    publish(codex(60, noon + hours{ 1 })); // 40 remaining, below 50
    EXPECT_EQ(due.size(), 1u);
}

} // namespace
