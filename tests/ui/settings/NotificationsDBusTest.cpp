// SPDX-License-Identifier: GPL-3.0-or-later
// Runs on a private session bus (dbus-run-session) against a fake notification daemon.
#include "app/UsageAlertNotifier.h"
#include "platform/DesktopNotifications_dbus.h"
#include "support/NotificationBusFixture.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/NotificationSettingsView.h"
#include "ui/settings/SettingsToggle.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

// Runs the D-Bus notification client against a fake server, once behind the settings toggle and
// once behind the usage alerts. In the alert test, published provider states pass through the
// store to the policy and the notifier, and end as calls that the server records. Calls over the
// bus are asynchronous, so the tests wait or call flush() before they read what was recorded.
struct DBusFixture : NotificationBusFixture {
    /// Waits until every message sent so far to the fake has been handled there.
    void flush()
    {
        // D-Bus keeps the order of messages from one connection to one receiver, so the reply to
        // this call shows that earlier ones sent over the same connection have arrived.
        QDBusMessage ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("/org/freedesktop/Notifications"), QStringLiteral("org.freedesktop.Notifications"),
            QStringLiteral("GetCapabilities"));
        // The call is asynchronous so that waitUntil() can keep the event loop turning. Its
        // timeout of 3000 ms is shorter than the 4000 ms wait, so without a server the wait ends
        // with an error reply.
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ping, 3000);
        waitUntil([&] { return pending.isFinished(); }, 4000);
    }
};

TEST_F(DBusFixture, TheNotificationsToggleFollowsTheService)
{
    struct Case {
        const char *name;
        bool service;
        bool onAfter;
    };
    for (const Case &c : { Case{ "granted", true, true }, Case{ "refused", false, false } }) {
        SCOPED_TRACE(c.name);
        // The refusal comes from having no notification service on the bus, not from a service
        // that says no.
        if (c.service) {
            ASSERT_TRUE(server.start());
        }
        StoreFixture env;
        DBusDesktopNotifications notifications;
        NotificationSettingsView view(env.preferences(), &notifications);
        view.show();
        auto *toggle = view.findChild<SettingsToggle *>(QStringLiteral("notificationsToggle"));
        toggle->click();
        EXPECT_TRUE(env.preferences().notificationsEnabled());
        // When granted, the toggle simply stays on and offers no change to wait for, so the
        // server's call count is watched instead.
        if (c.onAfter)
            waitUntil([&] { return server.serverInformationCalls > 0; });
        else
            waitUntil([&] { return !toggle->isChecked(); });
        // The daemon's answers came before the answer to this round trip, so they have been handled.
        flush();
        EXPECT_EQ(toggle->isChecked(), c.onAfter);
        EXPECT_EQ(Preferences(env.preferencesPath).notificationsEnabled(), c.onAfter);
        server.stop();
    }
}

TEST_F(DBusFixture, TheAlertArrivesOncePerWindow)
{
    ASSERT_TRUE(server.start());
    StoreFixture env;
    env.preferences().setNotificationsEnabled(true);
    UsageAlertPolicy policy(env.store.get());
    DBusDesktopNotifications notifications;
    UsageAlertNotifier notifier(&policy, &notifications, [&env] { return env.now; });

    // One hour after the store's noon, which gives the 13:00:00 in the alert's body.
    const Instant first = env.now + hours{ 1 };
    // Only Codex carries a quota, so an alert can come from nowhere else. The flush at the end
    // lets the callers compare counts straight away.
    auto publish = [&](double used, Instant resetsAt, bool stale = false) {
        ProviderState claude;
        claude.provider = Provider::claude;
        ProviderState codex;
        codex.provider = Provider::codex;
        codex.health = stale ? SourceHealth::stale : SourceHealth::connected;
        codex.isQuotaStale = stale;
        QuotaSnapshot quota;
        quota.primary.usedPercent = used;
        quota.primary.resetsAt = resetsAt;
        codex.quota = quota;
        env.source->publish({ claude, codex }, env.now, true);
        flush();
    };

    publish(99, first, true);
    EXPECT_TRUE(server.received.isEmpty()) << "a stale quota never alerts";
    // 70% used leaves 30%, above the default threshold of 20%; the 85% published next leaves 15%
    // and alerts.
    publish(70, first);
    EXPECT_TRUE(server.received.isEmpty());
    publish(85, first);
    ASSERT_EQ(server.received.size(), 1);
    const auto &alert = server.received.first();
    EXPECT_EQ(alert.appName, QStringLiteral("Tokavane"));
    EXPECT_EQ(alert.summary, QStringLiteral("Codex usage is running low"));
    EXPECT_EQ(alert.body, QStringLiteral("85% of the current window is used. It resets at 13:00:00."));
    EXPECT_EQ(
        alert.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.github.tokavane.Tokavane"));
    EXPECT_EQ(alert.appIcon, QStringLiteral("io.github.tokavane.Tokavane"));
    EXPECT_EQ(alert.replacesId, 0u);
    EXPECT_EQ(alert.timeout, -1);

    publish(90, first);
    publish(97, first, true);
    EXPECT_EQ(server.received.size(), 1) << "no repeat within the window";
    // The window is told apart by its reset time. Usage of 81% leaves 19%, still below the
    // threshold, so the later reset alone brings the second alert.
    publish(81, first + hours{ 5 });
    EXPECT_EQ(server.received.size(), 2) << "a new window alerts again";
}

} // namespace
