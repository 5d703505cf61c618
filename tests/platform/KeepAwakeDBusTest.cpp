// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside a private session bus (dbus-run-session) against the fake services of FakeDesktopServices.cpp.
#include "platform/CaffeineController.h"
#include "platform/DesktopKeepAwake.h"

#include "FakeDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>

using namespace tokavane;
using tokavane::testing::FakeDesktop;
using tokavane::testing::StallMeter;

namespace
{

// The system bus is never the real one here: logind would really block suspend.
QDBusConnection noSystemBus()
{
    // No connection was ever registered under this name, so Qt hands back a disconnected object
    // and calls on it fail at once. The name must stay unused by the rest of the program for that
    // to hold.
    return QDBusConnection(QStringLiteral("tokavane-test-no-system-bus"));
}

// The system bus comes in as a factory, not as a ready connection, so a test can count how often
// it is asked for. With the defaults only the session bus can offer anything.
std::unique_ptr<DesktopKeepAwake> makeKeepAwake(
    DesktopKeepAwake::SystemBus system = noSystemBus, int timeoutMs = DesktopKeepAwake::defaultCallTimeoutMs)
{
    return std::make_unique<DesktopKeepAwake>(QDBusConnection::sessionBus(), std::move(system), timeoutMs);
}

/// Asks and turns the event loop until the answer comes; empty when none came within ten seconds.
std::optional<bool> beginAndWait(KeepAwake &keepAwake, const QString &reason)
{
    // Empty means no answer yet, while false means a refusal. Callers compare the result with
    // true, so a missing answer fails the check just as a refusal does.
    std::optional<bool> granted;
    keepAwake.begin(reason, [&](bool answer) { granted = answer; });
    QDeadlineTimer deadline(10000);
    // The answer is tested before the first wait, so one given inside begin() returns without
    // turning the loop.
    while (!granted && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return granted;
}

// The result only says that an answer came, not that it was a grant. Callers check isEnabled()
// separately, and the refusal test relies on that difference.
bool waitForToggle(CaffeineController &caffeine)
{
    caffeine.toggle();
    QDeadlineTimer deadline(10000);
    while (caffeine.isPending() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return !caffeine.isPending();
}

// The expected service lines are built from the controller's own constant, so tests that call
// begin() directly and tests that go through the controller look for the same text.
const QString reason = QString::fromUtf8(CaffeineController::reason);

/// A second private bus that stands in for the system bus, started and stopped by the test.
class SecondBus
{
public:
    // Blocks until the daemon has printed its address. On any failure the address stays empty,
    // which the test must check before it connects.
    SecondBus()
    {
        // Staying in the foreground keeps the daemon a direct child, so terminate() in the
        // destructor reaches it. The address goes to standard output, where QProcess can read it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
            { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
        if (!m_daemon.waitForStarted(5000))
            return;
        QDeadlineTimer deadline(10000);
        // One read may bring only part of the line, so the wait repeats until a newline has
        // arrived or the ten seconds are used up.
        while (!m_daemon.canReadLine() && !deadline.hasExpired())
            m_daemon.waitForReadyRead(int(deadline.remainingTime()));
        // The trailing newline is cut off because it is no part of the address.
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Qt's named connection is dropped before the daemon goes. Otherwise the name would stay tied
    // to the dead bus, and a later connectToBus() under it would return the old connection.
    ~SecondBus()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("tokavane-test-second-bus"));
        m_daemon.terminate();
        // A daemon that ignores the polite request for five seconds is killed, and the second wait
        // collects it before QProcess is destroyed.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    QString address() const { return m_address; }
    QDBusConnection connection() const
    {
        // Qt keys connections by name, so repeated calls share one connection while it is
        // registered.
        return QDBusConnection::connectToBus(m_address, QStringLiteral("tokavane-test-second-bus"));
    }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

// The fake offers the GNOME session manager as well, so the portal lines also show that the portal
// is preferred when both are there.
TEST(DesktopKeepAwake, portalInhibitsSuspendOnlyWithTheReasonAndClosesTheRequest)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    FakeDesktop fake({ QStringLiteral("--portal"), QStringLiteral("--gnome") });
    ASSERT_TRUE(fake.isReady());

    auto keepAwake = makeKeepAwake();
    // The controller takes ownership below. The plain pointer stays valid as long as the
    // controller lives and is used only to look at the mechanism.
    DesktopKeepAwake *raw = keepAwake.get();
    CaffeineController caffeine(std::move(keepAwake));
    EXPECT_FALSE(caffeine.isEnabled());

    ASSERT_TRUE(waitForToggle(caffeine));
    EXPECT_TRUE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::portal);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Inhibit 4 ") + reason);

    // Switching off needs no wait: the controller is off and the mechanism is back to none as soon
    // as toggle() returns. Only the line from the fake arrives later.
    caffeine.toggle();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::none);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Request.Close /org/freedesktop/portal/desktop/request/fake/t1"));

    // A second round takes a fresh request and closes that one.
    ASSERT_TRUE(waitForToggle(caffeine));
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Inhibit 4 ") + reason);
    caffeine.toggle();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("portal.Request.Close /org/freedesktop/portal/desktop/request/fake/t2"));
}

TEST(DesktopKeepAwake, withoutThePortalFallsBackToTheGnomeSessionManager)
{
    // Two services are on offer and the portal is not, so the result shows the session manager
    // being taken ahead of power management.
    FakeDesktop fake({ QStringLiteral("--gnome"), QStringLiteral("--power-management") });
    ASSERT_TRUE(fake.isReady());
    auto keepAwake = makeKeepAwake();
    ASSERT_EQ(beginAndWait(*keepAwake, reason), true);
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::gnomeSession);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("gnome.Inhibit Tokavane 0 4 ") + reason);
    keepAwake->end();
    // The number identifies the inhibitor to release, so end() has to hand back the one it was
    // given by this service.
    EXPECT_EQ(fake.nextLine(), QStringLiteral("gnome.Uninhibit 41"));
}

TEST(DesktopKeepAwake, thenToFreedesktopPowerManagement)
{
    FakeDesktop fake({ QStringLiteral("--power-management") });
    ASSERT_TRUE(fake.isReady());
    auto keepAwake = makeKeepAwake();
    ASSERT_EQ(beginAndWait(*keepAwake, reason), true);
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::powerManagement);
    EXPECT_EQ(fake.nextLine(), QStringLiteral("pm.Inhibit Tokavane ") + reason);
    // Beginning twice holds still one inhibitor.
    EXPECT_EQ(beginAndWait(*keepAwake, reason), true);
    // After two begins a single end() is enough, since the second begin was answered with true
    // without taking another inhibitor.
    keepAwake->end();
    EXPECT_EQ(fake.nextLine(), QStringLiteral("pm.UnInhibit 71"));
}

TEST(DesktopKeepAwake, thenToLogindOnTheSystemBusHoldingItsDescriptorUntilTheEnd)
{
    // Declared before the fake and the keep-awake object, so it is destroyed last and both still
    // have their bus while they shut down.
    SecondBus system;
    ASSERT_FALSE(system.address().isEmpty()) << "dbus-daemon did not start";
    FakeDesktop logind({ QStringLiteral("--logind") }, system.address());
    ASSERT_TRUE(logind.isReady());
    // The session bus offers nothing; the "system" bus is the second one.
    int systemBusAsked = 0;
    // The counter is captured by reference so the check at the end can see how often the factory
    // ran.
    auto keepAwake = makeKeepAwake([&] {
        ++systemBusAsked;
        return system.connection();
    });
    ASSERT_EQ(beginAndWait(*keepAwake, reason), true);
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::logind);
    EXPECT_EQ(logind.nextLine(), QStringLiteral("logind.Inhibit sleep Tokavane ") + reason + QStringLiteral(" block"));
    keepAwake->end();
    EXPECT_EQ(keepAwake->mechanism(), DesktopKeepAwake::Mechanism::none);
    // There is no release call here as with the other services: the lock lasts as long as its
    // descriptor is open, and the fake reports when it has been closed.
    EXPECT_EQ(logind.nextLine(), QStringLiteral("logind.released"));

    // A second hold takes a fresh lock on the same connection.
    ASSERT_EQ(beginAndWait(*keepAwake, reason), true);
    EXPECT_EQ(logind.nextLine(), QStringLiteral("logind.Inhibit sleep Tokavane ") + reason + QStringLiteral(" block"));
    // Destroys the object without calling end(), so the release has to come from its destructor.
    keepAwake.reset();
    EXPECT_EQ(logind.nextLine(), QStringLiteral("logind.released")) << "going away lets go of the lock";
    // Two holds but one request for the bus: the connection is obtained once and then kept.
    EXPECT_EQ(systemBusAsked, 1);
}

TEST(DesktopKeepAwake, withNoMechanismTheSwitchStaysOff)
{
    // No fake runs and the system bus is disconnected, so every mechanism fails. The controller
    // must still leave its pending state, which waitForToggle() checks before the switch is looked
    // at.
    auto keepAwake = makeKeepAwake();
    DesktopKeepAwake *raw = keepAwake.get();
    CaffeineController caffeine(std::move(keepAwake));
    ASSERT_TRUE(waitForToggle(caffeine));
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::none);
}

TEST(DesktopKeepAwake, servicesThatNeverAnswerCostTheirTimeOutsButNeverStallTheEventLoop)
{
    FakeDesktop fake({ QStringLiteral("--unresponsive") });
    ASSERT_TRUE(fake.isReady());
    // Three services at 400 ms each take about 1200 ms in all. The checks below ask for more than
    // 800 ms, which two time-outs alone would barely reach, and for no stall of 200 ms or longer.
    constexpr int timeoutMs = 400;
    auto keepAwake = makeKeepAwake(noSystemBus, timeoutMs);
    DesktopKeepAwake *raw = keepAwake.get();
    CaffeineController caffeine(std::move(keepAwake));

    StallMeter meter;
    QElapsedTimer elapsed;
    elapsed.start();
    caffeine.toggle();
    // Still pending right after toggle() returns, so the call did not wait for the silent
    // services.
    EXPECT_TRUE(caffeine.isPending());
    ASSERT_TRUE(meter.spinUntil([&] { return !caffeine.isPending(); }, 20000));
    const qint64 total = elapsed.elapsed();
    EXPECT_FALSE(caffeine.isEnabled());
    EXPECT_EQ(raw->mechanism(), DesktopKeepAwake::Mechanism::none);
    // Each of the three session services was waited for in turn (Qt's time-outs may fire a little early), while
    // the loop kept turning; a blocking call would stall it for a whole time-out.
    EXPECT_GT(total, 2 * timeoutMs);
    EXPECT_LT(meter.longestMs(), timeoutMs / 2);
    std::cout << "keep-awake against silent services: " << total << " ms to give up, longest stall "
              << meter.longestMs() << " ms\n";
}

int main(int argc, char **argv)
{
    // The application object must exist before the tests run, because D-Bus replies are delivered
    // through its event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
