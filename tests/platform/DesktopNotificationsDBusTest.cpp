// SPDX-License-Identifier: GPL-3.0-or-later
// The notification service against a fake daemon on a private session bus of the test's own.
#include "platform/DesktopNotifications_dbus.h"
#include "support/NotificationBusFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

// Tests how DBusDesktopNotifications answers a permission request when the notification service
// works, is absent or stays silent, and when the bus connection itself is unusable. Each test sets
// up the fake server first, then creates the client and calls askPermission(), which turns the
// event loop until the callback has run.
struct DBusFixture : NotificationBusFixture {
    /// The answer to a permission request, or nothing when none came.
    std::optional<bool> askPermission(DBusDesktopNotifications &notifications)
    {
        std::optional<bool> answer;
        // Stays true until requestPermission returns, so a callback run synchronously trips the
        // check inside it.
        bool calledInside = true;
        notifications.requestPermission([&](bool granted) {
            answer = granted;
            EXPECT_FALSE(calledInside) << "the answer never comes from inside the call";
        });
        calledInside = false;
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
        bool exportObject;
    };
    // In the second case the name has an owner but no object is exported behind it, so finding the
    // name on the bus must not be enough to grant permission.
    for (const Case &c : { Case{ "no service", false, false }, Case{ "name owned, nothing answers", true, false } }) {
        SCOPED_TRACE(c.name);
        if (c.start) {
            ASSERT_TRUE(server.start(c.exportObject));
        }
        // The 2000 ms limit is shorter than the 5000 ms wait in askPermission, leaving time for a
        // refusal to arrive.
        DBusDesktopNotifications notifications(QDBusConnection::sessionBus(), milliseconds(2000));
        EXPECT_EQ(askPermission(notifications), std::optional<bool>(false));
        server.stop();
    }
    // Looking up a connection name that was never registered gives a disconnected QDBusConnection.
    DBusDesktopNotifications disconnected(QDBusConnection(QStringLiteral("no-such-connection")));
    EXPECT_EQ(askPermission(disconnected), std::optional<bool>(false));
    EXPECT_FALSE(disconnected.post(QStringLiteral("s"), QStringLiteral("b")));
}

} // namespace
