// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/FakeNotificationServer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <gtest/gtest.h>

namespace tokavane::test
{

/// A test on a private session bus (session-bus.conf) with the fake notification daemon in `server`, stopped and
/// gone from the bus after each test.
struct NotificationBusFixture : ::testing::Test {
    static bool daemonOnBus()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
    }

    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_FALSE(daemonOnBus()) << "the test bus must not have a notification daemon of its own";
    }
    void TearDown() override
    {
        server.stop();
        EXPECT_TRUE(QTest::qWaitFor([] { return !daemonOnBus(); }, 3000));
    }

    FakeNotificationServer server;
};

} // namespace tokavane::test
