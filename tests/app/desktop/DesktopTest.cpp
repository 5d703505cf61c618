// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application for real: run by run-under-xvfb.sh on a private X display and session bus, with trayer as
// the tray host and xdotool as the user. The program runs as tokavane_desktop_app, which publishes its state on the
// bus (see TestHooks.h), with a fake codex whose answer the test changes.
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace
{

// The bus name that `state()` and `callHook()` address. The program under test has to hold it
// before either call gets an answer.
const QString service = QStringLiteral("io.github.tokavane.Tokavane");
// Upper limit for the polls below. `qWaitFor` returns as soon as its condition holds, so a
// generous limit costs time only when a check is about to fail.
constexpr int longWaitMs = 20000;

QString workDir()
{
    return qEnvironmentVariable("TOKAVANE_DESKTOP_WORK");
}

// The test writes this file and the suite set-up passes its path to the program's environment, so
// the quota can change while the program runs.
QString percentFile()
{
    return workDir() + QStringLiteral("/codex-percent");
}

// Truncating matters when the new number has fewer digits than the old one. The file is closed on
// return, so the value is on disk before the caller asks for a refresh. A failed ASSERT leaves
// only this function; the calling test carries on.
void setCodexPercent(int percent)
{
    QFile file(percentFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(percent));
}

// Fetches a fresh snapshot over the bus on each call. An error, a timeout after three seconds or
// an empty reply gives an empty map, in which every key reads as false, 0 or an empty string.
// Polls can therefore start before the program has registered its test object.
QVariantMap state()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/io/github/tokavane/Testing"),
        QStringLiteral("io.github.tokavane.Testing"), QStringLiteral("State"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    // The map arrives inside a QDBusArgument, which `qdbus_cast` unpacks.
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

// Calls a hook without arguments and drops the reply. A failed call is not reported here; it shows
// up when the state the test then waits for never comes.
void callHook(const char *method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/io/github/tokavane/Testing"),
        QStringLiteral("io.github.tokavane.Testing"), QString::fromLatin1(method));
    QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
}

// Expects x, y, width and height in that order. Anything else, a missing key included, becomes a
// null rectangle whose `isValid()` is false, which the suite set-up relies on while the icon has
// no place yet.
QRect rectOf(const QVariant &value)
{
    const QVariantList list = qdbus_cast<QVariantList>(value);
    if (list.size() != 4)
        return {};
    return QRect(list[0].toInt(), list[1].toInt(), list[2].toInt(), list[3].toInt());
}

bool popoverVisible()
{
    return state().value(QStringLiteral("popoverVisible")).toBool();
}

// A running total since the program's launch, so tests compare it with a value they read
// beforehand.
int refreshes()
{
    return state().value(QStringLiteral("refreshesStarted")).toInt();
}

// Waits until no refresh is running. An empty state counts as busy: without that check an
// unreachable program would look idle, because a missing `isRefreshing` reads as false.
bool waitIdle()
{
    return QTest::qWaitFor(
        [] {
            const QVariantMap s = state();
            return !s.isEmpty() && !s.value(QStringLiteral("isRefreshing")).toBool();
        },
        longWaitMs);
}

/// Runs a helper program (xdotool) to completion within ten seconds.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    // The exit code means nothing after a crash, so the exit status is checked as well.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Saves the whole screen, or only `crop` when it is valid; the default null rectangle selects the
// whole screen.
void screenshot(const QString &name, const QRect &crop = {})
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QPixmap shot = screen->grabWindow(0);
    if (crop.isValid())
        shot = shot.copy(crop);
    const QString path = QStringLiteral(TOKAVANE_SCREENSHOT_DIR "/") + name;
    EXPECT_TRUE(shot.save(path)) << qPrintable(path);
}

/// Pixels inside `area` of the screen close to the badge colour of the tray icon.
int badgePixels(const QRect &area)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(area);
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Each channel may differ by up to 29 from the reference, so red 94 to 152, green 50
            // to 108 and blue 24 to 82 count as badge pixels.
            if (std::abs(p.red() - 123) < 30 && std::abs(p.green() - 79) < 30 && std::abs(p.blue() - 53) < 30)
                ++count;
        }
    return count;
}

// One tray host and one program serve the whole suite, so the cases depend on their order. The
// first expects exactly one refresh since launch, the toggle cases each leave the popover closed
// for the next, and the last one ends the program.
class Desktop : public ::testing::Test
{
protected:
    // The order matters: the percentage is written before the program can ask for it, and the tray
    // host is ready before the program looks for one. A failed ASSERT stops here and may leave
    // `app` or `tray` null, which the tear-down allows for.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(workDir().isEmpty()) << "run through run-under-xvfb.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        setCodexPercent(42);

        tray = new QProcess;
        tray->start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true"),
                QStringLiteral("--transparent"), QStringLiteral("false"), QStringLiteral("--tint"),
                QStringLiteral("0xffffff") });
        ASSERT_TRUE(tray->waitForStarted(5000));
        // A started process has not necessarily claimed the tray yet, so this polls for the claim
        // itself.
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, longWaitMs))
            << "trayer did not take the tray selection";

        app = new QProcess;
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOKAVANE_TEST_CODEX"), QStringLiteral(TOKAVANE_FAKE_CODEX));
        environment.insert(QStringLiteral("TOKAVANE_FAKE_CODEX_PERCENT"), percentFile());
        app->setProcessEnvironment(environment);
        app->start(QStringLiteral(TOKAVANE_EXECUTABLE), {});
        ASSERT_TRUE(app->waitForStarted(5000));
        // Covers two waits at once: until the test object answers on the bus, and until the icon
        // has a valid rectangle.
        ASSERT_TRUE(
            QTest::qWaitFor([] { return rectOf(state().value(QStringLiteral("trayGeometry"))).isValid(); }, longWaitMs))
            << "the tray icon never got a place on screen";
    }

    // Ends the program before its tray host, asking politely first and killing after three
    // seconds. After the quit case the program has already stopped and is only deleted.
    static void TearDownTestSuite()
    {
        for (QProcess *process : { app, tray }) {
            if (!process)
                continue;
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(3000)) {
                    process->kill();
                    process->waitForFinished(3000);
                }
            }
            delete process;
        }
        app = tray = nullptr;
    }

    // Starting from an idle program keeps a refresh left over from the previous case out of the
    // counts the next one takes.
    void SetUp() override
    {
        ASSERT_EQ(app->state(), QProcess::Running);
        ASSERT_TRUE(waitIdle());
    }

    static QRect trayGeometry() { return rectOf(state().value(QStringLiteral("trayGeometry"))); }

    /// Toggles through `action` and checks the popover ends up `shown` with `refreshesAfter` refreshes begun.
    static void expectToggle(const std::function<void()> &action, bool shown, int refreshesAfter)
    {
        // An ASSERT inside `action` returns only from the action, so the checks below still run
        // after it fails.
        action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return popoverVisible() == shown; }, longWaitMs))
            << "the popover did not " << (shown ? "open" : "close");
        ASSERT_TRUE(waitIdle());
        // Nothing more is started a little later either.
        QTest::qWait(300);
        // `refreshesAfter` is the total since launch, not an increase. With 3 refreshes before,
        // opening expects 4, and closing afterwards expects 4 again.
        EXPECT_EQ(refreshes(), refreshesAfter);
    }

    static inline QProcess *tray = nullptr;
    static inline QProcess *app = nullptr;
};

// Has to run first, because it checks the untouched start-up state: no popover and a single
// refresh.
TEST_F(Desktop, iconIsDockedAndItsTooltipFollowsTheStore)
{
    const QVariantMap s = state();
    EXPECT_TRUE(s.value(QStringLiteral("trayVisible")).toBool());
    EXPECT_FALSE(s.value(QStringLiteral("withoutTray")).toBool());
    EXPECT_FALSE(s.value(QStringLiteral("popoverVisible")).toBool()) << "no window at start-up";
    EXPECT_EQ(s.value(QStringLiteral("refreshesStarted")).toInt(), 1) << "one refresh at launch";

    // The tooltip's first line is the label; the lines below it name each service's window nearest its limit.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return state().value(QStringLiteral("toolTip")).toString().section(u'\n', 0, 0)
                == QLatin1String("Tokavane, 42 percent used");
        },
        longWaitMs))
        << qPrintable(state().value(QStringLiteral("toolTip")).toString());
    EXPECT_EQ(state().value(QStringLiteral("menuLine")).toString(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_TRUE(state().value(QStringLiteral("toolTip")).toString().contains(QStringLiteral("\nCodex: 42 % of the ")))
        << qPrintable(state().value(QStringLiteral("toolTip")).toString());

    // The icon sits in trayer's panel at the top right and shows the painted badge.
    const QRect icon = trayGeometry();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(icon)) << icon.x() << "," << icon.y();
    EXPECT_LT(icon.top(), 40);
    EXPECT_GT(icon.left(), screen.width() / 2);
    // More than an eighth of the icon's area must have the badge colour; an icon of 24 by 24
    // pixels would need over 72 of its 576. It polls because the icon can have its place before it
    // is painted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return badgePixels(icon) > icon.width() * icon.height() / 8; }, longWaitMs));
    screenshot(QStringLiteral("tray-icon-docked.png"), QRect(screen.width() - 200, 0, 200, 60));
    screenshot(QStringLiteral("desktop-with-tray.png"));

    setCodexPercent(73);
    // Read before the refresh is requested, so that the repaint for 73 percent falls after it.
    const int paintsBefore = state().value(QStringLiteral("iconPaints")).toInt();
    callHook("Refresh");
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return state().value(QStringLiteral("toolTip")).toString().section(u'\n', 0, 0)
                == QLatin1String("Tokavane, 73 percent used");
        },
        longWaitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state().value(QStringLiteral("iconPaints")).toInt(), paintsBefore + 1);
    // The same value again: no repaint.
    const int refreshed = refreshes();
    callHook("Refresh");
    // Waiting for the count to rise proves that the second refresh began. `waitIdle()` alone could
    // succeed before it started, and the paint count would then prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes() > refreshed; }, longWaitMs));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(state().value(QStringLiteral("iconPaints")).toInt(), paintsBefore + 1);
}

// Uses real pointer input at the icon's centre, so the click travels through the X server and the
// tray host rather than through a test hook.
TEST_F(Desktop, aClickOnTheIconTogglesThePopoverAndRefreshesOnOpening)
{
    const QRect icon = trayGeometry();
    const QString x = QString::number(icon.center().x());
    const QString y = QString::number(icon.center().y());
    const auto click = [&] {
        ASSERT_TRUE(run(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), x, y, QStringLiteral("click"), QStringLiteral("1") }));
    };
    const int before = refreshes();
    expectToggle(click, true, before + 1);

    // Placed below the icon, inside the screen, at its fixed size.
    const QRect popover = rectOf(state().value(QStringLiteral("popoverGeometry")));
    EXPECT_EQ(popover.size(), QSize(420, 680));
    // `bottom()` is the last row inside the icon, so a greater top means that the two do not
    // overlap.
    EXPECT_GT(popover.top(), icon.bottom());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(popover));
    QTest::qWait(300);
    screenshot(QStringLiteral("popover-open.png"));

    // No taskbar entry: the popover stays out of the taskbar.
    QProcess xprop;
    // Asks the X server about the window by its id, so the check rests on the property other
    // desktop programs see and not on the program's own report.
    xprop.start(QStringLiteral("xprop"),
        { QStringLiteral("-id"), QString::number(state().value(QStringLiteral("popoverWindowId")).toULongLong()),
            QStringLiteral("_NET_WM_STATE") });
    ASSERT_TRUE(xprop.waitForFinished(10000));
    EXPECT_TRUE(xprop.readAllStandardOutput().contains("_NET_WM_STATE_SKIP_TASKBAR"));

    // The click guard keeps a second click soon after a focus loss from reopening; wait it out like a user would.
    QTest::qWait(400);
    expectToggle(click, false, before + 1);
}

// No window is given the focus first; the key press has to reach the program through its global
// shortcut.
TEST_F(Desktop, ctrlAltBTogglesFromAnywhere)
{
    // Claimed after launch, once the desktop has said which mechanism it offers.
    ASSERT_TRUE(
        QTest::qWaitFor([] { return state().value(QStringLiteral("shortcutRegistered")).toBool(); }, longWaitMs));
    EXPECT_EQ(state().value(QStringLiteral("shortcutBackend")).toString(), QStringLiteral("x11"));
    const auto press = [] {
        ASSERT_TRUE(run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+alt+b") }));
    };
    const int before = refreshes();
    expectToggle(press, true, before + 1);
    expectToggle(press, false, before + 1);
}

TEST_F(Desktop, aSecondProcessTogglesTheFirstAndExits)
{
    // Returns an action for `expectToggle` that starts another copy of the program and expects it
    // to end by itself with code 0 within 15 seconds. The arguments are captured by value, so the
    // action keeps its own list.
    const auto second = [](const QStringList &arguments) {
        return [arguments] {
            QProcess process;
            process.start(QStringLiteral(TOKAVANE_EXECUTABLE), arguments);
            ASSERT_TRUE(process.waitForFinished(15000));
            EXPECT_EQ(process.exitCode(), 0);
        };
    };
    const int before = refreshes();
    expectToggle(second({ QStringLiteral("--toggle") }), true, before + 1);
    expectToggle(second({ QStringLiteral("--toggle") }), false, before + 1);
    // A start without arguments opens the closed popover too, and counts as a second opening:
    // `before + 2`.
    expectToggle(second({}), true, before + 2);
    expectToggle(second({ QStringLiteral("--toggle") }), false, before + 2);
    // Still one instance on the bus.
    EXPECT_EQ(app->state(), QProcess::Running);
}

// Shows, closes and shows the window again; a count still at 1 proves that the second showing
// reused the first window. This holds only while no earlier case opens the settings.
TEST_F(Desktop, theSettingsWindowIsMadeOnce)
{
    callHook("ShowSettings");
    ASSERT_TRUE(QTest::qWaitFor([] { return state().value(QStringLiteral("settingsVisible")).toBool(); }, longWaitMs));
    EXPECT_EQ(state().value(QStringLiteral("settingsTitle")).toString(), QStringLiteral("Tokavane Settings"));
    callHook("CloseSettings");
    ASSERT_TRUE(QTest::qWaitFor([] { return !state().value(QStringLiteral("settingsVisible")).toBool(); }, longWaitMs));
    callHook("ShowSettings");
    ASSERT_TRUE(QTest::qWaitFor([] { return state().value(QStringLiteral("settingsVisible")).toBool(); }, longWaitMs));
    EXPECT_EQ(state().value(QStringLiteral("settingsWindowsMade")).toInt(), 1);
    callHook("CloseSettings");
}

// Last: it ends the program, from its own tray menu.
TEST_F(Desktop, quitFromTheTrayMenu)
{
    const QRect icon = trayGeometry();
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
            QStringLiteral("click"), QStringLiteral("3") }));
    // The menu must be open before the keys are sent, or they would go elsewhere.
    ASSERT_TRUE(QTest::qWaitFor([] { return state().value(QStringLiteral("menuOpen")).toBool(); }, longWaitMs))
        << "the tray menu did not open";
    screenshot(QStringLiteral("tray-menu.png"),
        QRect(QGuiApplication::primaryScreen()->geometry().width() - 400, 0, 400, 260));
    // The last entry is "Quit Tokavane".
    ASSERT_TRUE(
        run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
    ASSERT_TRUE(app->waitForFinished(longWaitMs)) << "the program did not quit";
    EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app->exitCode(), 0);
}

/// Without a tray host the popover opens as an ordinary window at start-up. No trayer in this suite; it runs on a
/// display of its own (see tests/app/CMakeLists.txt).
TEST(NoTray, thePopoverOpensAsAnOrdinaryWindow)
{
    ASSERT_FALSE(workDir().isEmpty()) << "run through run-under-xvfb.sh";
    // A tray host on this display would make the case meaningless, so its absence is checked
    // before the program starts.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TOKAVANE_TEST_CODEX"), QStringLiteral(TOKAVANE_FAKE_CODEX));
    // Cuts the program's wait for a tray host to one second, after which it should fall back to
    // the window.
    environment.insert(QStringLiteral("TOKAVANE_TEST_TRAY_WAIT_MS"), QStringLiteral("1000"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(TOKAVANE_EXECUTABLE), {});
    ASSERT_TRUE(app.waitForStarted(5000));
    // EXPECT instead of ASSERT from here on, so a failure still reaches the code below that ends
    // the program.
    EXPECT_TRUE(QTest::qWaitFor([] { return popoverVisible(); }, longWaitMs));
    const QVariantMap s = state();
    EXPECT_TRUE(s.value(QStringLiteral("withoutTray")).toBool());
    EXPECT_EQ(rectOf(s.value(QStringLiteral("popoverGeometry"))).width(), 420);
    QTest::qWait(300);
    screenshot(QStringLiteral("popover-without-tray.png"));
    callHook("Quit");
    if (!app.waitForFinished(longWaitMs)) {
        app.kill();
        app.waitForFinished(3000);
        ADD_FAILURE() << "the program did not quit";
    }
}

} // namespace

int main(int argc, char **argv)
{
    // Created before any test runs, because the screen, tray and event-loop calls in the tests
    // need an application object.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
