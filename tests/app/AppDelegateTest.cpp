// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AppDelegate.h"
#include "app/PopoverWindow.h"
#include "platform/CaffeineController.h"
#include "platform/NullGlobalShortcut.h"
#include "platform/NullKeepAwake.h"
#include "platform/TrayIndicator.h"
#include "store/Preferences.h"
#include "support/RecordedUsageSource.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace tokavane;
using namespace std::chrono_literals;

namespace
{

/// A shortcut the test presses itself.
class ManualShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    // Claims success without grabbing a key, so the tests need no desktop service.
    bool registerShortcut() override { return true; }
    QString backendName() const override { return QStringLiteral("manual"); }
    void press() { Q_EMIT activated(); }
};

// Builds delegates over a temporary folder and a recorded usage source. The preferences and the
// source are shared with the delegate, so a test can change a setting or publish states while it
// runs and watch the reaction.
class AppDelegateTest : public ::testing::Test
{
protected:
    // The default wait for a tray host is ten minutes, far longer than a test waits, so the
    // fallback window does not appear in tests about other things. The last test passes 0 to get
    // it at once.
    std::unique_ptr<AppDelegate> make(int trayHostWaitMs = 600000)
    {
        AppDelegateOptions options;
        options.storeDependencies.preferences = preferences;
        options.storeDependencies.source = source;
        // No codex and no folder grant: a refresh finishes at once without touching this machine.
        options.storeDependencies.codexCandidates = QStringList{ dir.filePath(QStringLiteral("no-codex")) };
        options.keepAwake = std::make_unique<NullKeepAwake>();
        auto shortcut = std::make_unique<ManualShortcut>();
        // The raw pointer is taken before ownership moves into the options. It refers to the
        // shortcut of the latest make() and must not be used once that has been destroyed.
        this->shortcut = shortcut.get();
        options.shortcut = std::move(shortcut);
        options.trayHostWaitMs = trayHostWaitMs;
        return std::make_unique<AppDelegate>(std::move(options));
    }

    // A static void helper, as ASSERT_TRUE needs a void function. A timeout after ten seconds
    // fails the test but returns only from here, so the caller goes on.
    static void waitForIdle(AppDelegate &delegate)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.store()->isRefreshing(); }, 10000));
    }

    // Declared first because the preferences below take their path from it; members are destroyed
    // in reverse order, so the folder goes last.
    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences
        = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
    std::shared_ptr<RecordedUsageSource> source = std::make_shared<RecordedUsageSource>();
    ManualShortcut *shortcut = nullptr;
};

} // namespace

TEST_F(AppDelegateTest, launchSetsTheTimerFromThePreferencesAndRefreshesOnce)
{
    struct Case {
        std::optional<int> stored;
        std::chrono::milliseconds expected;
    };
    // The case with nothing stored must come first, since all cases share one preferences object.
    // Zero gives the default of 5 minutes like no value at all, and -4 is raised to the minimum of
    // 1.
    const Case cases[] = { { std::nullopt, 5min }, { 0, 5min }, { 15, 15min }, { -4, 1min } };
    for (const Case &c : cases) {
        // -999 only marks the case with no stored value in a failure message.
        SCOPED_TRACE(c.stored ? *c.stored : -999);
        if (c.stored)
            preferences->setRefreshMinutes(*c.stored);
        auto delegate = make();
        EXPECT_EQ(delegate->refreshesStarted(), 0);
        delegate->launch();
        EXPECT_EQ(delegate->store()->refreshInterval(), c.expected);
        EXPECT_EQ(delegate->refreshesStarted(), 1);
        EXPECT_FALSE(delegate->popover()->isVisible());
        EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane"));
        // Lets the refresh end before the delegate is destroyed at the end of the loop body.
        waitForIdle(*delegate);
    }
}

TEST_F(AppDelegateTest, toggleOpensWithOneRefreshAndClosesWithout)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);

    delegate->requestToggle();
    // Queued to the next turn of the event loop.
    EXPECT_FALSE(delegate->popover()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    // One refresh from launch() and one from opening the popover.
    EXPECT_EQ(delegate->refreshesStarted(), 2);
    EXPECT_EQ(delegate->popover()->size(), QSize(420, 680));
    waitForIdle(*delegate);

    shortcut->press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->popover()->isVisible(); }, 5000));
    // Still 2, as closing starts none; opening again below makes it 3.
    EXPECT_EQ(delegate->refreshesStarted(), 2);

    // The same view is shown again, not a new one.
    QWidget *view = delegate->popover()->findChild<QWidget *>(QStringLiteral("popoverView"));
    ASSERT_NE(view, nullptr);
    shortcut->press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    EXPECT_EQ(delegate->popover()->findChild<QWidget *>(QStringLiteral("popoverView")), view);
    EXPECT_EQ(delegate->refreshesStarted(), 3);
}

TEST_F(AppDelegateTest, settingsWindowIsMadeOnceAndShownAgain)
{
    auto delegate = make();
    delegate->launch();
    // The window is not made until it is first asked for.
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    delegate->showSettings();
    QWidget *window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tokavane Settings"));
    EXPECT_EQ(window->size(), QSize(900, 480));
    EXPECT_NE(window->findChild<QWidget *>(QStringLiteral("settingsView")), nullptr);

    delegate->showSettings();
    // Closing must only hide the window: the same pointer is used again below, and the count stays
    // at 1 after three calls of showSettings().
    window->close();
    EXPECT_FALSE(window->isVisible());
    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->settingsWindowsMade(), 1);
    waitForIdle(*delegate);
}

TEST_F(AppDelegateTest, showDockIconActsWhenChangedButIsNotReadAtLaunch)
{
    // Stored before launch(), so the check after it shows that the stored value alone changes
    // nothing.
    preferences->setShowDockIcon(true);
    auto delegate = make();
    delegate->launch();
    EXPECT_FALSE(delegate->isRegular());
    preferences->setShowDockIcon(false);
    // Gives a reaction queued on the event loop its turn before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate->isRegular());
    // The value went to false in between, so this is a real change and not a repeat of what is
    // stored.
    preferences->setShowDockIcon(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate->isRegular());
    waitForIdle(*delegate);
}

TEST_F(AppDelegateTest, trayFollowsTheCombinedPercent)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    std::vector<ProviderState> states = delegate->store()->states();
    ASSERT_EQ(states.size(), 2u);
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    // Not a whole number on purpose: 41.6 must show as 42, rounded and not cut off.
    quota.primary.usedPercent = 41.6;
    states[1].quota = quota;
    // The checks follow without running the event loop, so the tray has to be up to date when
    // publish() returns.
    source->publish(states, std::nullopt, false);
    EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(delegate->tray()->menuLine(), QStringLiteral("Tokavane, 42 percent used"));
    // Without the quota there is no percentage, and the tooltip must drop the old one.
    states[1].quota.reset();
    source->publish(states, std::nullopt, false);
    EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane"));
}

TEST_F(AppDelegateTest, withoutATrayHostThePopoverOpensAsAnOrdinaryWindow)
{
    // The offscreen platform has no tray.
    ASSERT_FALSE(TrayIndicator::isHostAvailable());
    auto delegate = make(0);
    delegate->launch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    EXPECT_TRUE(delegate->isWithoutTray());
    // With no tray icon to hang from, the popover needs the frame of a normal window.
    EXPECT_FALSE(delegate->popover()->windowFlags().testFlag(Qt::FramelessWindowHint));
    waitForIdle(*delegate);
}

#include "AppDelegateTest.moc"
