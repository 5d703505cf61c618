// SPDX-License-Identifier: GPL-3.0-or-later
// Runs inside a private session bus (dbus-run-session) against the fake portal of FakeDesktopServices.cpp.
#include "platform/DesktopGlobalShortcut.h"
#include "platform/GlobalShortcut_kglobalaccel.h"
#include "platform/GlobalShortcut_portal.h"
#include "platform/SystemGlobalShortcut.h"

#include "FakeDesktop.h"

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <optional>

using namespace tokavane;
using tokavane::testing::FakeDesktop;
using tokavane::testing::StallMeter;

namespace
{

// Gives the event loop slices of up to 20 ms until done() holds or ms have passed. The condition
// is tested before the deadline and before any event is handled, so one that already holds returns
// true without running the loop. Tests that must prove something happens later therefore check the
// state before calling this.
bool spinUntil(const std::function<bool()> &done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more, so a condition met by the very last slice counts as success even though the
    // deadline has expired by then.
    return done();
}

// The condition never holds, so the loop runs for the full time. Used for negative checks: it
// gives an unwanted second signal the chance to arrive before its count is compared.
void spinFor(int ms)
{
    spinUntil([] { return false; }, ms);
}

// Builds the object path a portal derives from the caller's bus name and the token it passed. It
// uses this process's own session bus connection, so it matches only handles requested over that
// connection.
QString expectedHandle(const QString &kind, const QString &token)
{
    // A unique name such as ":1.42" loses its colon here and its dot below, giving "1_42", because
    // neither character may appear in an object path element.
    QString sender = QDBusConnection::sessionBus().baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
}

// Turns the callback into a plain result. The optional keeps "no answer yet" apart from "answered
// no". An answer that does not come within spinUntil's five seconds fails the test and counts as
// unavailable.
bool portalAvailable(const QDBusConnection &bus = QDBusConnection::sessionBus())
{
    std::optional<bool> available;
    // Declared after the optional, so it is destroyed before the variable the callback refers to.
    QObject context;
    PortalGlobalShortcut::checkAvailability(bus, &context, [&](bool answer) { available = answer; });
    EXPECT_FALSE(available.has_value()) << "answered from the event loop, not inside the call";
    EXPECT_TRUE(spinUntil([&] { return available.has_value(); }));
    return available.value_or(false);
}

// Claims the shortcut against a fake that agrees to everything; returns the session the fake created.
QString bindAgainst(FakeDesktop &fake, PortalGlobalShortcut &shortcut)
{
    // Watching starts before registration so that the result cannot be missed. The checks below
    // are EXPECT and not ASSERT because googletest's fatal assertions work only in functions
    // returning void. Should no signal come, value(0) yields empty defaults that read as false
    // instead of an out-of-range access.
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    EXPECT_TRUE(shortcut.registerShortcut());
    EXPECT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.value(0).value(0).toBool(), true);
    // Takes the two calls of the handshake off the fake's log, so that the caller's next
    // nextLine() returns whatever follows the binding.
    fake.nextLine(); // CreateSession
    fake.nextLine(); // BindShortcuts
    return shortcut.sessionHandle();
}

} // namespace

TEST(PortalGlobalShortcut, createsASessionAndBindsTheToggleWithCtrlAltB)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside dbus-run-session";
    FakeDesktop fake({ QStringLiteral("--global-shortcuts") });
    ASSERT_TRUE(fake.isReady());
    ASSERT_TRUE(portalAvailable());

    PortalGlobalShortcut shortcut;
    EXPECT_EQ(shortcut.backendName(), QStringLiteral("portal"));
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    ASSERT_TRUE(shortcut.registerShortcut());
    // Asked, not yet bound: nothing is answered before the event loop runs.
    EXPECT_EQ(shortcut.state(), PortalGlobalShortcut::State::creatingSession);
    // Having asked is not enough to be active; that changes only with the successful result below.
    EXPECT_FALSE(shortcut.isActive());

    // The fake answers each request before its reply, so this only passes when the client listened first.
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.value(0).value(0).toBool());
    EXPECT_TRUE(shortcut.isActive());
    EXPECT_EQ(shortcut.triggerDescription(), QStringLiteral("Ctrl+Alt+B"));

    // The first capture is the token of the request, the second the token of the session. They
    // name different objects, so they must differ, and only the second goes into the session's
    // path.
    const QRegularExpression create(QStringLiteral("^shortcuts\\.CreateSession (\\w+) (\\w+)$"));
    const QRegularExpressionMatch created = create.match(fake.nextLine());
    ASSERT_TRUE(created.hasMatch());
    EXPECT_NE(created.captured(1), created.captured(2));
    const QString session = expectedHandle(QStringLiteral("session"), created.captured(2));
    EXPECT_EQ(shortcut.sessionHandle(), session);

    // Captures the session, the request token and the shortcut itself. The space straight after
    // "parent=" makes the match demand an empty parent window.
    const QRegularExpression bind(QStringLiteral("^shortcuts\\.BindShortcuts (\\S+) parent= (\\w+) (.*)$"));
    const QRegularExpressionMatch bound = bind.match(fake.nextLine());
    ASSERT_TRUE(bound.hasMatch());
    EXPECT_EQ(bound.captured(1), session);
    EXPECT_NE(bound.captured(2), created.captured(1)); // a fresh request token
    EXPECT_EQ(bound.captured(3), QStringLiteral("toggle-popover|CTRL+ALT+b|Open or close Tokavane"));

    // Registering again neither asks twice nor loses the binding.
    EXPECT_TRUE(shortcut.registerShortcut());
    // Leaves time for a second result to show up; the count must still be one afterwards.
    spinFor(100);
    EXPECT_EQ(finished.count(), 1);
}

TEST(PortalGlobalShortcut, activationForOurSessionAndIdTogglesOnceOnTheNextTurn)
{
    FakeDesktop fake({ QStringLiteral("--global-shortcuts") });
    ASSERT_TRUE(fake.isReady());
    PortalGlobalShortcut shortcut;
    // The session must be real before it is used below, since the activations are told apart by
    // comparing handles.
    const QString session = bindAgainst(fake, shortcut);
    ASSERT_FALSE(session.isEmpty());
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);

    // Someone else's session, and another id in ours, come first; the fake's signals arrive in order, so once our
    // own activation is seen, the two before it have been handled.
    fake.emitActivated(
        QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other"), QStringLiteral("toggle-popover"));
    fake.emitActivated(session, QStringLiteral("open-settings"));
    fake.emitActivated(session, QStringLiteral("toggle-popover"));
    ASSERT_TRUE(spinUntil([&] { return activated.count() >= 1; }));
    // The wait above ends with the first activation, so this one catches a late duplicate or a
    // foreign activation that was wrongly accepted.
    spinFor(200);
    EXPECT_EQ(activated.count(), 1);

    // The D-Bus handler itself only schedules the action.
    ASSERT_TRUE(QMetaObject::invokeMethod(&shortcut, "onActivated", Qt::DirectConnection,
        Q_ARG(QDBusObjectPath, QDBusObjectPath(session)), Q_ARG(QString, QStringLiteral("toggle-popover")),
        Q_ARG(qulonglong, 1), Q_ARG(QVariantMap, QVariantMap())));
    // A direct call runs the slot to its end before returning, so an unchanged count shows that it
    // emitted nothing itself. One pass of the event loop then delivers exactly one more.
    EXPECT_EQ(activated.count(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.count(), 2);
}

TEST(PortalGlobalShortcut, takesTheSessionHandleAsAnObjectPathToo)
{
    FakeDesktop fake({ QStringLiteral("--global-shortcuts"), QStringLiteral("--shortcuts-session-path") });
    ASSERT_TRUE(fake.isReady());
    PortalGlobalShortcut shortcut;
    const QString session = bindAgainst(fake, shortcut);
    // The option changes how the fake delivers the handle. The prefix check would catch a handle
    // lost in conversion, and the activation below shows that it also compares equal to the one in
    // the signal.
    EXPECT_TRUE(session.startsWith(QLatin1String("/org/freedesktop/portal/desktop/session/"))) << qPrintable(session);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    fake.emitActivated(session, QStringLiteral("toggle-popover"));
    EXPECT_TRUE(spinUntil([&] { return activated.count() == 1; }));
}

TEST(PortalGlobalShortcut, aClosedSessionStopsTheShortcut)
{
    FakeDesktop fake({ QStringLiteral("--global-shortcuts") });
    ASSERT_TRUE(fake.isReady());
    PortalGlobalShortcut shortcut;
    const QString session = bindAgainst(fake, shortcut);
    // A new spy, made after the binding, starts from zero. The one result it sees is the loss of
    // the session, reported through the same signal as the original success.
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);

    fake.emitSessionClosed(session);
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.value(0).value(0).toBool());
    EXPECT_FALSE(shortcut.isActive());
    // The fake still sends an activation for the closed handle, which must no longer match.
    fake.emitActivated(session, QStringLiteral("toggle-popover"));
    spinFor(200);
    EXPECT_EQ(activated.count(), 0);
}

TEST(PortalGlobalShortcut, destroyingTheShortcutClosesItsSession)
{
    FakeDesktop fake({ QStringLiteral("--global-shortcuts") });
    ASSERT_TRUE(fake.isReady());
    QString session;
    {
        // The inner scope ends the shortcut while the fake is still running to log the call.
        // bindAgainst has already read the first two lines, so the close is the next one.
        PortalGlobalShortcut shortcut;
        session = bindAgainst(fake, shortcut);
    }
    EXPECT_EQ(fake.nextLine(), QStringLiteral("shortcuts.Session.Close ") + session);
}

TEST(PortalGlobalShortcut, aRefusalLeavesTheShortcutInactive)
{
    struct Case {
        const char *name;
        QStringList options;
        bool sessionCreated; // the fake made a session, which must then be closed again
    };
    // The first two rows fail before a session exists, so there is nothing to close. In the other
    // three the session was made and only the binding failed, so it has to be given back.
    const Case cases[] = {
        { "user cancelled the session", { QStringLiteral("--shortcuts-session-response=1") }, false },
        { "session failed", { QStringLiteral("--shortcuts-session-response=2") }, false },
        { "user cancelled the binding", { QStringLiteral("--shortcuts-bind-response=1") }, true },
        { "binding failed", { QStringLiteral("--shortcuts-bind-response=2") }, true },
        { "the user left our shortcut out", { QStringLiteral("--shortcuts-bind-none") }, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own fake, and the shortcut declared after it is destroyed first, so no
        // row sees the calls or the session of another.
        FakeDesktop fake(QStringList{ QStringLiteral("--global-shortcuts") } + c.options);
        ASSERT_TRUE(fake.isReady());
        PortalGlobalShortcut shortcut;
        QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
        QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
        EXPECT_TRUE(shortcut.registerShortcut());
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(finished.value(0).value(0).toBool());
        EXPECT_EQ(shortcut.state(), PortalGlobalShortcut::State::refused);
        EXPECT_TRUE(fake.nextLine().startsWith(QLatin1String("shortcuts.CreateSession ")));
        if (c.sessionCreated) {
            const QString bind = fake.nextLine();
            EXPECT_TRUE(bind.startsWith(QLatin1String("shortcuts.BindShortcuts "))) << qPrintable(bind);
            // The second word of the logged line is the session path. It is taken from the log
            // because the shortcut has already dropped its own handle by now.
            const QString session = bind.section(QLatin1Char(' '), 1, 1);
            EXPECT_EQ(fake.nextLine(), QStringLiteral("shortcuts.Session.Close ") + session);
            fake.emitActivated(session, QStringLiteral("toggle-popover"));
        }
        EXPECT_TRUE(shortcut.sessionHandle().isEmpty());
        // Once refused it stays so; asking again reports it.
        EXPECT_FALSE(shortcut.registerShortcut());
        spinFor(200);
        EXPECT_EQ(activated.count(), 0);
        // The second request was answered by its return value alone, without another signal.
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST(PortalGlobalShortcut, withoutThePortalTheShortcutIsUnavailable)
{
    // No fake is started here, so nothing on the private bus offers the portal.
    EXPECT_FALSE(portalAvailable());
    // Forced to try anyway, the call fails and the shortcut is refused, quietly.
    PortalGlobalShortcut shortcut;
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    // True means only that the request went out; the failure arrives later through the signal.
    EXPECT_TRUE(shortcut.registerShortcut());
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.value(0).value(0).toBool());
    EXPECT_FALSE(shortcut.isActive());

    // Nor without a bus at all.
    PortalGlobalShortcut offline(QDBusConnection(QStringLiteral("tokavane-test-no-bus")));
    EXPECT_FALSE(portalAvailable(QDBusConnection(QStringLiteral("tokavane-test-no-bus"))));
    // A connection name that was never opened gives a disconnected bus, so here the refusal comes
    // at once as the return value and there is no signal to wait for.
    EXPECT_FALSE(offline.registerShortcut());
}

TEST(KGlobalAccelShortcut, registersTheActionWithCtrlAltBAndTogglesOnItsSignal)
{
    FakeDesktop fake({ QStringLiteral("--kglobalaccel") });
    ASSERT_TRUE(fake.isReady());
    KGlobalAccelShortcut shortcut;
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    QSignalSpy activated(&shortcut, &GlobalShortcut::activated);
    ASSERT_TRUE(shortcut.registerShortcut());
    EXPECT_EQ(finished.count(), 0) << "asked, not yet answered";
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(finished.value(0).value(0).toBool());
    // The log is read in call order: the action is registered, then given its keys, and then its
    // component is looked up.
    EXPECT_EQ(fake.nextLine(),
        QStringLiteral("kglobalaccel.doRegister io.github.tokavane.Tokavane|toggle-popover|Tokavane|Open Tokavane"));
    // Modifiers and key are packed into one integer: 0x04000000 for Ctrl, 0x08000000 for Alt and
    // 0x42 for B make 0x0C000042, logged as 201326658.
    const int keys = (Qt::CTRL | Qt::ALT | Qt::Key_B).toCombined();
    // Flag 2 keeps a binding the user made in the desktop's settings.
    EXPECT_EQ(fake.nextLine(), QStringLiteral("kglobalaccel.setShortcut toggle-popover %1 2").arg(keys));
    EXPECT_EQ(fake.nextLine(), QStringLiteral("kglobalaccel.getComponent io.github.tokavane.Tokavane"));

    // Another component's or action's press is not ours; ours toggles once, from the event loop.
    fake.emitShortcutPressed(QStringLiteral("org.kde.konsole"), QStringLiteral("toggle-popover"));
    fake.emitShortcutPressed(QStringLiteral("io.github.tokavane.Tokavane"), QStringLiteral("other"));
    fake.emitShortcutPressed(QStringLiteral("io.github.tokavane.Tokavane"), QStringLiteral("toggle-popover"));
    ASSERT_TRUE(spinUntil([&] { return activated.count() >= 1; }));
    spinFor(200);
    EXPECT_EQ(activated.count(), 1);
}

TEST(KGlobalAccelShortcut, aCombinationTakenElsewhereOrNoDaemonIsARefusal)
{
    {
        // The scope ends this fake before the next shortcut is created, so that one finds no
        // daemon on the bus.
        FakeDesktop fake({ QStringLiteral("--kglobalaccel-taken") });
        ASSERT_TRUE(fake.isReady());
        KGlobalAccelShortcut shortcut;
        QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
        ASSERT_TRUE(shortcut.registerShortcut());
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        EXPECT_FALSE(finished.value(0).value(0).toBool());
        fake.nextLine(); // doRegister
        EXPECT_TRUE(fake.nextLine().startsWith(QLatin1String("kglobalaccel.setShortcut ")));
    }
    KGlobalAccelShortcut absent;
    QSignalSpy finished(&absent, &GlobalShortcut::registrationFinished);
    ASSERT_TRUE(absent.registerShortcut());
    ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
    EXPECT_FALSE(finished.value(0).value(0).toBool());
    // Without a bus nothing can be asked, so the call itself returns false.
    EXPECT_FALSE(KGlobalAccelShortcut(QDBusConnection(QStringLiteral("tokavane-test-no-bus"))).registerShortcut());
}

TEST(SystemGlobalShortcut, choosesKGlobalAccelThenThePortalOnWaylandThenX11)
{
    struct Case {
        QStringList services;
        const char *platform;
        const char *backend;
        bool registered;
    };
    // The last column is the result of registering, not whether a backend was chosen: the xcb row
    // without the daemon picks x11 and still fails.
    const Case cases[] = {
        { { QStringLiteral("--global-shortcuts"), QStringLiteral("--kglobalaccel") }, "wayland", "kglobalaccel", true },
        { { QStringLiteral("--kglobalaccel") }, "xcb", "kglobalaccel", true },
        // A daemon that refuses hands over to the next mechanism.
        { { QStringLiteral("--global-shortcuts"), QStringLiteral("--kglobalaccel-taken") }, "wayland", "portal", true },
        { { QStringLiteral("--global-shortcuts") }, "wayland", "portal", true },
        { { QStringLiteral("--global-shortcuts") }, "wayland-egl", "portal", true },
        // A portal without GlobalShortcuts (older GNOME) offers nothing.
        { { QStringLiteral("--portal") }, "wayland", "none", false },
        { {}, "wayland", "none", false },
        // The X11 grab is chosen; this test has no X display, so it refuses.
        { { QStringLiteral("--global-shortcuts") }, "xcb", "x11", false },
        { { QStringLiteral("--global-shortcuts") }, "offscreen", "none", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.services.join(QLatin1Char(' ')).toStdString());
        FakeDesktop fake(c.services);
        ASSERT_TRUE(fake.isReady());
        const auto shortcut
            = createSystemGlobalShortcut(QString::fromLatin1(c.platform), QDBusConnection::sessionBus());
        ASSERT_TRUE(shortcut);
        QSignalSpy finished(shortcut.get(), &GlobalShortcut::registrationFinished);
        // True even where no mechanism exists; those rows also report their failure through the
        // signal.
        EXPECT_TRUE(shortcut->registerShortcut());
        ASSERT_TRUE(spinUntil([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.value(0).value(0).toBool(), c.registered);
        // Read only after the result, because a daemon that refuses is replaced by the next
        // mechanism while registration is under way.
        EXPECT_EQ(shortcut->backendName(), QString::fromLatin1(c.backend));
    }
}

TEST(SystemGlobalShortcut, servicesThatNeverAnswerAreWaitedForWithoutStallingTheEventLoop)
{
    FakeDesktop fake({ QStringLiteral("--unresponsive") });
    ASSERT_TRUE(fake.isReady());
    // Short enough to keep the test quick, yet long enough to tell one time-out from two and a
    // blocked loop from a running one.
    constexpr int timeoutMs = 400;
    DesktopGlobalShortcut shortcut(QStringLiteral("wayland"), QDBusConnection::sessionBus(), nullptr, timeoutMs);
    QSignalSpy finished(&shortcut, &GlobalShortcut::registrationFinished);
    StallMeter meter;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(shortcut.registerShortcut());
    // The limit is far above the expected time, so a slow machine does not fail here.
    ASSERT_TRUE(meter.spinUntil([&] { return finished.count() == 1; }, 20000));
    const qint64 total = elapsed.elapsed();
    EXPECT_FALSE(finished.value(0).value(0).toBool());
    // kglobalaccel's doRegister, then the portal's version: each waited out in turn (Qt's time-outs may fire a
    // little early).
    EXPECT_GT(total, timeoutMs * 3 / 2);
    // The lower bound of 600 ms rules out a single wait of 400 and leaves slack below two, which
    // make 800. The longest stall must stay under 200 ms, which a call blocking for one whole
    // time-out would exceed.
    EXPECT_LT(meter.longestMs(), timeoutMs / 2);
    std::cout << "shortcut against silent services: " << total << " ms to give up, longest stall " << meter.longestMs()
              << " ms\n";
}

int main(int argc, char **argv)
{
    // The X11 backend needs a QGuiApplication to look for its display; offscreen has none.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created before any test runs, since the D-Bus signals and the spin helpers need an
    // application object. The platform is read in this constructor, so the variable has to be set
    // first; a value already in the environment is kept.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
