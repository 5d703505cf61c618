// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application for real: run by run-under-xvfb.sh on a private X display and session bus, with trayer as
// the tray host and xdotool as the user. The program runs as tokavane_desktop_app, which publishes its state on the
// bus (see TestHooks.h), with a fake codex whose answer the test changes.
#include "DesktopHarness.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

int refreshes()
{
    return stateOf("refreshesStarted").toInt();
}

bool waitIdle()
{
    return waitFor([] {
        const QVariantMap s = state();
        return !s.isEmpty() && !s.value(QStringLiteral("isRefreshing")).toBool();
    });
}

class Desktop : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(runsUnderXvfb());
        ASSERT_TRUE(setCodexPercent(42));
        ASSERT_TRUE(startTrayer(tray));
        app = std::make_unique<HookedApp>();
        ASSERT_TRUE(app->isUp());
        ASSERT_TRUE(waitFor([] { return stateRect("trayGeometry").isValid(); }))
            << "the tray icon never got a place on screen";
    }

    static void TearDownTestSuite()
    {
        app.reset();
        tray.reset();
    }

    void SetUp() override
    {
        ASSERT_EQ(app->process().state(), QProcess::Running);
        ASSERT_TRUE(waitIdle());
    }

    /// Toggles through `action` and checks the popover ends up `shown` with `refreshesAfter` refreshes begun.
    static void expectToggle(const std::function<void()> &action, bool shown, int refreshesAfter)
    {
        const int handled = stateOf("togglesHandled").toInt();
        action();
        // The program has dealt with the request, and with the focus it gave or took: a popover about to hide, or
        // one that was opened and has not had the focus yet, is not where it ends up.
        ASSERT_TRUE(waitFor([&] {
            const QVariantMap s = state();
            return s.value(QStringLiteral("togglesHandled")).toInt() > handled
                && !s.value(QStringLiteral("popoverHidePending")).toBool()
                && s.value(QStringLiteral("popoverFocused")).toBool()
                == s.value(QStringLiteral("popoverVisible")).toBool();
        })) << "the request was not dealt with, or the focus did not settle";
        ASSERT_TRUE(waitIdle());
        const QVariantMap s = state();
        EXPECT_EQ(s.value(QStringLiteral("popoverVisible")).toBool(), shown)
            << "the popover did not " << (shown ? "open" : "close");
        EXPECT_EQ(s.value(QStringLiteral("togglesHandled")).toInt(), handled + 1) << "one action, one request";
        EXPECT_EQ(s.value(QStringLiteral("refreshesStarted")).toInt(), refreshesAfter);
    }

    static inline std::unique_ptr<ChildProcess> tray;
    static inline std::unique_ptr<HookedApp> app;
};

TEST_F(Desktop, iconIsDockedAndItsTooltipFollowsTheStore)
{
    const QVariantMap s = state();
    EXPECT_TRUE(s.value(QStringLiteral("trayVisible")).toBool());
    EXPECT_FALSE(s.value(QStringLiteral("withoutTray")).toBool());
    EXPECT_FALSE(s.value(QStringLiteral("popoverVisible")).toBool()) << "no window at start-up";
    EXPECT_EQ(s.value(QStringLiteral("refreshesStarted")).toInt(), 1) << "one refresh at launch";

    // The tooltip's first line is the label; the lines below it name each service's window nearest its limit.
    ASSERT_TRUE(waitForTrayLabel(QStringLiteral("Tokavane, 42 percent used")))
        << qPrintable(stateOf("toolTip").toString());
    EXPECT_EQ(stateOf("menuLine").toString(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_TRUE(stateOf("toolTip").toString().contains(QStringLiteral("\nCodex: 42% of the ")))
        << qPrintable(stateOf("toolTip").toString());

    // The icon sits in trayer's panel at the top right and shows the painted badge.
    const QRect icon = stateRect("trayGeometry");
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_TRUE(screen.contains(icon)) << icon.x() << "," << icon.y();
    EXPECT_LT(icon.top(), 40);
    EXPECT_GT(icon.left(), screen.width() / 2);
    ASSERT_TRUE(waitFor([&] { return badgeShownAt(icon); }));
    screenshot(QStringLiteral("tray-icon-docked.png"), QRect(screen.width() - 200, 0, 200, 60));
    screenshot(QStringLiteral("desktop-with-tray.png"));

    ASSERT_TRUE(setCodexPercent(73));
    const int paintsBefore = stateOf("iconPaints").toInt();
    ASSERT_TRUE(callHook("Refresh"));
    ASSERT_TRUE(waitForTrayLabel(QStringLiteral("Tokavane, 73 percent used")));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(stateOf("iconPaints").toInt(), paintsBefore + 1);
    // The same value again: no repaint.
    const int refreshed = refreshes();
    ASSERT_TRUE(callHook("Refresh"));
    ASSERT_TRUE(waitFor([&] { return refreshes() > refreshed; }));
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(stateOf("iconPaints").toInt(), paintsBefore + 1);
}

TEST_F(Desktop, aClickOnTheIconTogglesThePopoverAndRefreshesOnOpening)
{
    const QRect icon = stateRect("trayGeometry");
    const auto click = [&] { ASSERT_TRUE(clickAt(icon.center())); };
    const int before = refreshes();
    expectToggle(click, true, before + 1);

    // Placed below the icon, inside the screen, at its fixed size.
    const QRect popover = stateRect("popoverGeometry");
    EXPECT_EQ(popover.size(), QSize(420, 680));
    EXPECT_GT(popover.top(), icon.bottom());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->geometry().contains(popover));
    ASSERT_TRUE(waitForPopoverOnScreen());
    screenshot(QStringLiteral("popover-open.png"));

    // No taskbar entry: the popover stays out of the taskbar.
    QString windowState;
    ASSERT_TRUE(run(QStringLiteral("xprop"),
        { QStringLiteral("-id"), QString::number(stateOf("popoverWindowId").toULongLong()),
            QStringLiteral("_NET_WM_STATE") },
        { .output = &windowState }));
    EXPECT_TRUE(windowState.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << qPrintable(windowState);

    // The second click closes it, and it stays closed: should the click take the focus first, the popover hides
    // itself and the click guard drops the toggle that follows. It is a click of its own, not the second half of a
    // double click (which the icon leaves alone): the pointer went over the popover in between, as a person's does.
    ASSERT_TRUE(xdotool(
        { QStringLiteral("mousemove"), QString::number(popover.center().x()), QString::number(popover.center().y()) }));
    expectToggle(click, false, before + 1);
}

TEST_F(Desktop, ctrlAltBTogglesFromAnywhere)
{
    // Claimed after launch, once the desktop has said which mechanism it offers.
    ASSERT_TRUE(waitFor([] { return stateOf("shortcutRegistered").toBool(); }));
    EXPECT_EQ(stateOf("shortcutBackend").toString(), QStringLiteral("x11"));
    const auto press = [] { ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+alt+b") })); };
    const int before = refreshes();
    expectToggle(press, true, before + 1);
    expectToggle(press, false, before + 1);
}

TEST_F(Desktop, aSecondProcessShowsOrTogglesTheFirstAndExits)
{
    const auto second = [](const QStringList &arguments) {
        return [arguments] { ASSERT_TRUE(run(hookedProgram(), arguments, { .timeoutMs = 15000 })); };
    };
    const int before = refreshes();
    expectToggle(second({ QStringLiteral("--toggle") }), true, before + 1);
    expectToggle(second({ QStringLiteral("--toggle") }), false, before + 1);
    // Started again from the application menu: it opens, and started once more it stays open.
    expectToggle(second({}), true, before + 2);
    expectToggle(second({}), true, before + 2);
    expectToggle(second({ QStringLiteral("--toggle") }), false, before + 2);
    // Still one instance on the bus.
    EXPECT_EQ(app->process().state(), QProcess::Running);
}

TEST_F(Desktop, theSettingsWindowIsMadeOnce)
{
    ASSERT_TRUE(callHook("ShowSettings"));
    ASSERT_TRUE(waitFor([] { return stateOf("settingsVisible").toBool(); }));
    EXPECT_EQ(stateOf("settingsTitle").toString(), QStringLiteral("Tokavane Settings"));
    ASSERT_TRUE(callHook("CloseSettings"));
    ASSERT_TRUE(waitFor([] { return !stateOf("settingsVisible").toBool(); }));
    ASSERT_TRUE(callHook("ShowSettings"));
    ASSERT_TRUE(waitFor([] { return stateOf("settingsVisible").toBool(); }));
    EXPECT_EQ(stateOf("settingsWindowsMade").toInt(), 1);
    ASSERT_TRUE(callHook("CloseSettings"));
}

// Last: it ends the program, from its own tray menu.
TEST_F(Desktop, quitFromTheTrayMenu)
{
    ASSERT_TRUE(clickAt(stateRect("trayGeometry").center(), 3));
    ASSERT_TRUE(waitFor([] { return stateOf("menuOpen").toBool(); })) << "the tray menu did not open";
    screenshot(QStringLiteral("tray-menu.png"),
        QRect(QGuiApplication::primaryScreen()->geometry().width() - 400, 0, 400, 260));
    // The last entry is "Quit Tokavane".
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
    QProcess &process = app->process();
    ASSERT_TRUE(process.waitForFinished(longWaitMs)) << "the program did not quit";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

/// Without a tray host the popover opens as an ordinary window at start-up, and closing it quits. No trayer in this
/// suite; it runs on a display of its own (see tests/app/CMakeLists.txt).
TEST(NoTray, thePopoverOpensAsAnOrdinaryWindowAndClosingItQuits)
{
    ASSERT_TRUE(runsUnderXvfb());
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    HookedApp app(QProcessEnvironment::systemEnvironment(), 1000);
    ASSERT_TRUE(app.isUp());
    EXPECT_TRUE(waitFor([] { return stateOf("popoverVisible").toBool(); }));
    const QVariantMap s = state();
    EXPECT_TRUE(s.value(QStringLiteral("withoutTray")).toBool());
    EXPECT_EQ(rectOf(s.value(QStringLiteral("popoverGeometry"))).width(), 420);
    ASSERT_TRUE(waitForPopoverOnScreen());
    screenshot(QStringLiteral("popover-without-tray.png"));

    // The window is the whole program, with no tray menu to quit from: closing it, as the window manager's close
    // button or Alt+F4 does, ends the program.
    ASSERT_TRUE(requestClose(s.value(QStringLiteral("popoverWindowId")).toULongLong()));
    QProcess &process = app.process();
    ASSERT_TRUE(process.waitForFinished(longWaitMs)) << "the program kept running with nothing on screen";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(waitFor([] { return !nameOwned(); })) << "the bus name was not released";
}

} // namespace
