// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UsageAlertNotifier.h"
#include "support/FakeSettingsServices.h"

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

// 2025-06-02 12:00 UTC; the tests run in UTC.
const Instant noon{ sys_days{ year{ 2025 } / 6 / 2 } + hours{ 12 } };

// The reference kind stays `std::nullopt`, which selects the plain "of the current window"
// wording; the estimated wordings need a kind, so those cases build their `UsageAlert` directly.
UsageAlert codexAlert(double usedPercent, std::optional<Instant> resetsAt)
{
    return UsageAlert{ Provider::codex, WatchedWindow{ usedPercent, resetsAt, std::nullopt } };
}

TEST(UsageAlertNotifier, TheAlertSaysHowMuchIsUsedAndWhenItResets)
{
    struct Case {
        UsageAlert alert;
        const char *summary;
        const char *body;
    };
    // Percentages appear as whole numbers (96.4 gives 96, 85.2 gives 85) and are not capped, so
    // 120 stays 120. A reset on the same day as `noon` shows the time alone, one three days later
    // adds the date, and a missing reset time drops the whole sentence.
    for (const Case &c : {
             Case{ codexAlert(83, noon + hours{ 3 } + minutes{ 42 }), "Codex usage is running low",
                 "83% of the current window is used. It resets at 15:42:00." },
             Case{ codexAlert(96.4, noon + days{ 3 }), "Codex usage is running low",
                 "96% of the current window is used. It resets on 5 Jun 2025 at 12:00:00." },
             Case{ codexAlert(90, std::nullopt), "Codex usage is running low", "90% of the current window is used." },
             Case{ UsageAlert{ Provider::claude, WatchedWindow{ 81, noon + hours{ 1 }, std::nullopt } },
                 "Claude usage is running low", "81% of the current window is used. It resets at 13:00:00." },
             Case{ UsageAlert{
                       Provider::claude, WatchedWindow{ 85.2, noon + hours{ 3 }, WindowReferenceKind::largestWindow } },
                 "Claude usage is running low",
                 "An estimated 85% of your largest past window is used in the current 5-hour window. It resets at "
                 "15:00:00." },
             Case{ UsageAlert{ Provider::claude, WatchedWindow{ 120, noon + hours{ 3 }, WindowReferenceKind::budget } },
                 "Claude usage is running low",
                 "An estimated 120% of your budget is used in the current 5-hour window. It resets at 15:00:00." },
         }) {
        // Several cases share a summary, so the body identifies the one that failed.
        SCOPED_TRACE(c.body);
        EXPECT_EQ(UsageAlertNotifier::summary(c.alert), QString::fromUtf8(c.summary));
        EXPECT_EQ(UsageAlertNotifier::body(c.alert, noon), QString::fromUtf8(c.body));
    }
}

TEST(UsageAlertNotifier, PostsWhatIsDueAndReportsOnlyWhatWasShown)
{
    UsageAlertPolicy policy;
    FakeNotifications notifications;
    // The clock is pinned to `noon`, which keeps the 13:00 reset on the same day. The notifier
    // holds pointers to the two objects declared above it, so it is destroyed before them.
    UsageAlertNotifier notifier(&policy, &notifications, [] { return noon; });
    ProviderState codex;
    codex.provider = Provider::codex;
    codex.health = SourceHealth::connected;
    QuotaSnapshot quota;
    quota.primary.usedPercent = 85;
    quota.primary.resetsAt = noon + hours{ 1 };
    codex.quota = quota;
    UsageAlertSettings on;
    // The other settings keep their defaults, under which 85% is due for an alert.
    on.enabled = true;

    notifications.failPost = true;
    policy.evaluate({ codex }, on);
    EXPECT_TRUE(notifications.posted.isEmpty());
    notifications.failPost = false;
    // The input is unchanged, so this posts only if the failed attempt did not count as shown.
    policy.evaluate({ codex }, on);
    policy.evaluate({ codex }, on);
    // Comparing the whole list also proves that the third evaluation added no duplicate.
    EXPECT_EQ(notifications.posted,
        QStringList{
            QStringLiteral("Codex usage is running low | 85% of the current window is used. It resets at 13:00:00.") });
}

} // namespace
