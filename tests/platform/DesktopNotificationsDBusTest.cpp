// SPDX-License-Identifier: GPL-3.0-or-later
// The notification service against a fake daemon on a private session bus of the test's own.
#include "platform/DesktopNotifications_dbus.h"
#include "support/NotificationBusFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

struct DBusFixture : NotificationBusFixture {
    /// The answer to a permission request, or nothing when none came.
    std::optional<bool> askPermission(DBusDesktopNotifications &notifications)
    {
        std::optional<bool> answer;
        // True for as long as requestPermission is still running. The callback expects to find it
        // false, which it can only be once the call has returned.
        bool calledInside = true;
        notifications.requestPermission([&](bool granted) {
            answer = granted;
            EXPECT_FALSE(calledInside) << "the answer never comes from inside the call";
        });
        calledInside = false;
        // Turns the event loop so that the answer can be delivered. After five seconds without one
        // the result stays empty, which equals neither true nor false, so the caller's comparison
        // fails as well.
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        return answer;
    }
};

TEST_F(DBusFixture, PermissionIsGrantedWhenTheServiceAnswers)
{
    ASSERT_TRUE(server.start());
    DBusDesktopNotifications notifications;
    EXPECT_EQ(askPermission(notifications), std::optional<bool>(true));
    EXPECT_EQ(server.serverInformationCalls, 1);
}

TEST_F(DBusFixture, PermissionIsRefusedWithoutAWorkingService)
{
    struct Case {
        const char *name;
        bool start;
        // Matters only when `start` is true. False then gives a service that owns its name but has
        // no object there to answer.
        bool exportObject;
    };
    for (const Case &c : { Case{ "no service", false, false }, Case{ "name owned, nothing answers", true, false } }) {
        SCOPED_TRACE(c.name);
        if (c.start) {
            ASSERT_TRUE(server.start(c.exportObject));
        }
        // The 2000 ms given here are less than the 5000 ms askPermission waits, so a refusal that
        // takes all of that time still arrives within the wait.
        DBusDesktopNotifications notifications(QDBusConnection::sessionBus(), milliseconds(2000));
        EXPECT_EQ(askPermission(notifications), std::optional<bool>(false));
        // Frees the service name for the next round. It also runs after the round that started
        // nothing, so stop() must accept that.
        server.stop();
    }
    // A name that no connection was opened under gives a disconnected QDBusConnection. The
    // permission answer must still come later through the event loop, while post() reports the
    // failure at once.
    DBusDesktopNotifications disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_EQ(askPermission(disconnected), std::optional<bool>(false));
    EXPECT_FALSE(disconnected.post({ QStringLiteral("s"), QStringLiteral("b"), QString(), {} }));
}

TEST_F(DBusFixture, ANotificationReplacesTheLastOfItsTagAndCarriesItsUrgency)
{
    ASSERT_TRUE(server.start());
    DBusDesktopNotifications notifications;
    using Urgency = DesktopNotification::Urgency;
    // Posted at once: the second Codex alert goes out only when the first one's id is known, so it can replace it.
    for (const DesktopNotification &n : { DesktopNotification{ QStringLiteral("Codex"), QStringLiteral("first"),
                                              QStringLiteral("usage-codex"), Urgency::normal },
             DesktopNotification{
                 QStringLiteral("Claude"), QStringLiteral("other"), QStringLiteral("usage-claude"), Urgency::normal },
             DesktopNotification{
                 QStringLiteral("Codex"), QStringLiteral("again"), QStringLiteral("usage-codex"), Urgency::critical },
             DesktopNotification{ QStringLiteral("Plain"), QStringLiteral("untagged"), QString(), Urgency::low } })
        ASSERT_TRUE(notifications.post(n));
    // A true result from post() does not show that the daemon has the notification, so the checks
    // wait until all four have arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.received.size() == 4; }, 5000));

    struct Expected {
        const char *body;
        bool replacesFirst;
        // The urgency byte expected in the hint: 0 for low, 1 for normal and 2 for critical.
        uchar urgency;
    };
    const Expected expected[]
        = { { "first", false, 1 }, { "other", false, 1 }, { "again", true, 2 }, { "untagged", false, 0 } };
    // The position of "first" in the order of arrival gives its id. The results are looked up by
    // body because that order need not be the order of posting: "again" waits for an id, and
    // "untagged" may overtake it.
    const qsizetype first = [&] {
        for (qsizetype i = 0; i < server.received.size(); ++i)
            if (server.received.at(i).body == QLatin1String("first"))
                return i;
        // The cast gives both return statements the same type, which a lambda with a deduced
        // return type requires.
        return qsizetype(-1);
    }();
    ASSERT_GE(first, 0);
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.body);
        const auto it = std::find_if(server.received.cbegin(), server.received.cend(),
            [&](const auto &r) { return r.body == QLatin1String(e.body); });
        // Must stop the test here, since the checks below dereference the iterator.
        ASSERT_NE(it, server.received.cend());
        // The fake daemon's ids count its notifications from 1.
        EXPECT_EQ(it->replacesId, e.replacesFirst ? uint(first + 1) : 0u);
        // If "first" arrived at index 0, its id is 1 and "again" must carry 1 as the id it
        // replaces. The other three carry 0, which asks for a new notification.
        EXPECT_EQ(it->hints.value(QStringLiteral("urgency")).value<uchar>(), e.urgency);
        EXPECT_EQ(
            it->hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("io.github.tokavane.Tokavane"));
    }
}

} // namespace
