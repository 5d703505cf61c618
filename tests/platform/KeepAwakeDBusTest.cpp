// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside a private session bus (dbus-run-session) against the fake services of FakeDesktopServices.cpp.
#include "platform/CaffeineController.h"
#include "platform/DesktopKeepAwake.h"

#include "FakeDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>

#include <gtest/gtest.h>

#include <memory>

using namespace tokavane;
using tokavane::testing::FakeDesktop;

namespace
{

// The system bus is never the real one here: logind would really block suspend.
QDBusConnection noSystemBus()
{
    return QDBusConnection(QStringLiteral("tokavane-test-no-system-bus"));
}

std::unique_ptr<DesktopKeepAwake> makeKeepAwake()
{
    return std::make_unique<DesktopKeepAwake>(QDBusConnection::sessionBus(), noSystemBus());
}

const QString reason = QString::fromUtf8(CaffeineController::reason);

} // namespace

TEST(DesktopKeepAwake, portalInhibitsSuspendOnlyWithTheReasonAndClosesTheRequest)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    FakeDesktop fake({ QStringLiteral("--portal"), QStringLiteral("--gnome") });
    ASSERT_TRUE(fake.isReady());

    auto keepAwake = makeKeepAwake();
    DesktopKeepAwake *raw = keepAwake.get();
    CaffeineController caffeine(std::move(keepAwake));
    EXPECT_FALSE(caffeine.isEnabled());

    caffeine.toggle();
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::portal);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Inhibit 4 ") + reason);

    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::none);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Request.Close /org/freedesktop/portal/desktop/request/fake/t1"));

    // A second round takes a fresh request and closes that one.
    caffeine.toggle();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Inhibit 4 ") + reason);
    caffeine.toggle();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Request.Close /org/freedesktop/portal/desktop/request/fake/t2"));
}

TEST(DesktopKeepAwake, withoutThePortalFallsBackToTheGnomeSessionManager)
{
    FakeDesktop fake({ QStringLiteral("--gnome"), QStringLiteral("--power-management") });
    ASSERT_TRUE(fake.isReady());
    auto keepAwake = makeKeepAwake();
    ASSERT_TRUE(keepAwake->begin(reason));
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::gnomeSession);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("gnome.Inhibit Tokavane 0 4 ") + reason);
    keepAwake->end();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("gnome.Uninhibit 41"));
}

TEST(DesktopKeepAwake, thenToFreedesktopPowerManagement)
{
    FakeDesktop fake({ QStringLiteral("--power-management") });
    ASSERT_TRUE(fake.isReady());
    auto keepAwake = makeKeepAwake();
    ASSERT_TRUE(keepAwake->begin(reason));
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::powerManagement);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("pm.Inhibit Tokavane ") + reason);
    // Beginning twice holds still one inhibitor.
    EXPECT_TRUE(keepAwake->begin(reason));
    keepAwake->end();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("pm.UnInhibit 71"));
}

TEST(DesktopKeepAwake, withNoMechanismTheSwitchStaysOff)
{
    auto keepAwake = makeKeepAwake();
    DesktopKeepAwake *raw = keepAwake.get();
    CaffeineController caffeine(std::move(keepAwake));
    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::none);
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
