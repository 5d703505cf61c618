// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside a private session bus (dbus-run-session) against the fake services of FakeDesktopServices.cpp.
#include "platform/CaffeineController.h"
#include "platform/DesktopKeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace tokavane;

namespace
{

class FakeServices
{
public:
    explicit FakeServices(const QStringList &services)
    {
        m_process.setProgram(QStringLiteral(TOKAVANE_FAKE_DESKTOP));
        m_process.setArguments(services);
        m_process.start();
        m_ready = m_process.waitForStarted(10000) && nextLine() == QLatin1String("ready");
    }
    ~FakeServices()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool isReady() const { return m_ready; }

    /// The next line the fake printed, or empty after ten seconds without one.
    QString nextLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
    bool m_ready = false;
};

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
    FakeServices fake({ QStringLiteral("--portal"), QStringLiteral("--gnome") });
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
    FakeServices fake({ QStringLiteral("--gnome"), QStringLiteral("--power-management") });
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
    FakeServices fake({ QStringLiteral("--power-management") });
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
