// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TrayApplication.h"
#include "app/PopoverWindow.h"
#include "platform/CaffeineController.h"
#include "platform/NullGlobalShortcut.h"
#include "platform/NullKeepAwake.h"
#include "platform/TrayIndicator.h"
#include "store/HomeFolderGrant.h"
#include "store/Preferences.h"
#include "support/FakeSettingsServices.h"
#include "support/RecordedUsageSource.h"
#include "ui/HomeFolderPickerDialog.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/PopoverView.h"
#include "ui/settings/SettingsToggle.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono_literals;

namespace
{

/// A shortcut the test presses itself.
class ManualShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    bool registerShortcut() override { return true; }
    QString backendName() const override { return QStringLiteral("manual"); }
    // Emits the signal as a real key press would. The tests then wait for the popover to change,
    // because the toggle may be carried out on a later turn of the event loop.
    void press() { Q_EMIT activated(); }
};

/// The desktop's light or dark preference, as the test sets it.
class FakeColorScheme : public ColorSchemeSource
{
    Q_OBJECT
public:
    ColorScheme colorScheme() const override { return scheme; }
    void set(ColorScheme to)
    {
        // Stored before the signal goes out, so a slot that asks colorScheme() instead of using
        // its argument gets the new value too.
        scheme = to;
        Q_EMIT colorSchemeChanged(to);
    }
    // Open to the tests, so that a starting value can be set before launch without a signal.
    ColorScheme scheme = ColorScheme::unknown;
};

// Builds a TrayApplication on fakes and keeps plain pointers to those it must steer or inspect.
// The application owns the fakes, so the pointers are valid while the delegate from the latest
// make() lives. The preferences and the usage source are shared instead: a test can change them
// while the application runs, and they outlast it.
class TrayApplicationTest : public ::testing::Test
{
protected:
    /// A delegate on the fakes; with `desktopServices`, on the desktop's own login item and notifications.
    std::unique_ptr<TrayApplication> make(int trayHostWaitMs = 600000, bool desktopServices = false)
    {
        TrayApplicationOptions options;
        // With the desktop's services both options stay unset, and the autostart and notifications
        // pointers are not touched; a test that asks for them must not use those two.
        if (!desktopServices) {
            auto item = std::make_unique<FakeAutostart>();
            // The plain pointer is taken before the move, which leaves the unique_ptr empty. The
            // other fakes below follow the same order.
            autostart = item.get();
            options.autostart = std::move(item);
            auto fake = std::make_unique<FakeNotifications>();
            notifications = fake.get();
            options.notifications = std::move(fake);
        }
        options.storeDependencies.preferences = preferences;
        options.storeDependencies.source = source;
        // No codex and no folder grant: a refresh finishes at once without touching this machine.
        options.storeDependencies.codexCandidates = QStringList{ dir.filePath(QStringLiteral("no-codex")) };
        options.keepAwake = std::make_unique<NullKeepAwake>();
        auto shortcut = std::make_unique<ManualShortcut>();
        this->shortcut = shortcut.get();
        options.shortcut = std::move(shortcut);
        options.trayHostWaitMs = trayHostWaitMs;
        auto scheme = std::make_unique<FakeColorScheme>();
        colorScheme = scheme.get();
        options.colorScheme = std::move(scheme);
        return std::make_unique<TrayApplication>(std::move(options));
    }

    // Spins the event loop until the current refresh ends, for at most 10 seconds. Being an ASSERT
    // in a helper, a time-out marks the test as failed but returns from this function alone; the
    // calling test carries on.
    static void waitForIdle(TrayApplication &delegate)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.store()->isRefreshing(); }, 10000));
    }

    // Must stay above the preferences, whose initializer asks it for a path: members are
    // initialized in the order they are declared.
    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences
        = std::make_shared<Preferences>(dir.filePath(QStringLiteral("Tokavane.conf")));
    std::shared_ptr<RecordedUsageSource> source = std::make_shared<RecordedUsageSource>();
    // The look is shared by the whole process, so a test that switches to the dark one would
    // otherwise pass it on to the next test.
    void TearDown() override { TokavaneTheme::setLook(TokavaneTheme::Look::warm); }

    ManualShortcut *shortcut = nullptr;
    FakeColorScheme *colorScheme = nullptr;
    FakeAutostart *autostart = nullptr;
    FakeNotifications *notifications = nullptr;
};

} // namespace

TEST_F(TrayApplicationTest, launchSetsTheTimerFromThePreferencesAndRefreshesOnce)
{
    struct Case {
        std::optional<int> stored;
        std::chrono::milliseconds expected;
    };
    // An unset value and 0 both give the default of 5 minutes, 15 is taken as it is, and -4 is
    // raised to the minimum of 1 minute.
    const Case cases[] = { { std::nullopt, 5min }, { 0, 5min }, { 15, 15min }, { -4, 1min } };
    for (const Case &c : cases) {
        // -999 is just a label in the failure trace for the row without a stored value.
        SCOPED_TRACE(c.stored ? *c.stored : -999);
        // The preferences object is the same in each round, so a stored value stays for the next
        // one. The row without a value therefore has to come first.
        if (c.stored)
            preferences->setRefreshMinutes(*c.stored);
        auto delegate = make();
        // Building the application starts no refresh; launch() starts exactly one, as the count
        // below shows.
        EXPECT_EQ(delegate->refreshesStarted(), 0);
        delegate->launch();
        EXPECT_EQ(delegate->store()->refreshInterval(), c.expected);
        EXPECT_EQ(delegate->refreshesStarted(), 1);
        EXPECT_FALSE(delegate->popover()->isVisible());
        EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane"));
        waitForIdle(*delegate);
    }
}

TEST_F(TrayApplicationTest, toggleOpensWithOneRefreshAndClosesWithout)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);

    delegate->requestToggle();
    // Queued to the next turn of the event loop; a second request before then is carried out with the first.
    delegate->requestToggle();
    // requestToggle() returns before anything happens, so the popover is still closed and no
    // toggle has been counted.
    EXPECT_FALSE(delegate->popover()->isVisible());
    EXPECT_EQ(delegate->togglesHandled(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    // One refresh from launch() and one from opening. Had the two requests been carried out
    // separately, the second would have closed the popover again; both are counted as handled, yet
    // it opens once.
    EXPECT_EQ(delegate->refreshesStarted(), 2);
    EXPECT_EQ(delegate->togglesHandled(), 2);
    EXPECT_EQ(delegate->popover()->size(), QSize(420, 680));
    waitForIdle(*delegate);

    shortcut->press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate->popover()->isVisible(); }, 5000));
    // Closing leaves the count at 2; the opening further down raises it to 3.
    EXPECT_EQ(delegate->refreshesStarted(), 2);

    // The same view is shown again, not a new one.
    QWidget *view = delegate->popover()->findChild<QWidget *>(QStringLiteral("popoverView"));
    ASSERT_NE(view, nullptr);
    shortcut->press();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    // Comparing the pointers shows that the view survived being hidden, and with it whatever state
    // it holds.
    EXPECT_EQ(delegate->popover()->findChild<QWidget *>(QStringLiteral("popoverView")), view);
    EXPECT_EQ(delegate->refreshesStarted(), 3);
}

// The theme chosen in the settings, and the desktop's preference while it is followed, repaint both windows at once:
// their views are built again in the new look, on the tabs they showed.
TEST_F(TrayApplicationTest, theThemeFollowsTheChoiceAndTheDesktop)
{
    auto delegate = make();
    // Written straight to the field, so no signal is sent: the application has to ask for the
    // scheme itself once it follows the desktop.
    colorScheme->scheme = ColorScheme::dark;
    delegate->launch();
    waitForIdle(*delegate);
    // The default is warm paper, whatever the desktop prefers.
    EXPECT_EQ(TokavaneTheme::look(), TokavaneTheme::Look::warm);
    auto *popoverView = delegate->popover()->findChild<PopoverView *>();
    ASSERT_NE(popoverView, nullptr);
    // A tab is chosen in each window so that the checks after the rebuild can tell a kept tab from
    // a reset one.
    popoverView->setSelectedTab(PopoverTab::dashboard);
    delegate->showSettings();
    // Looks the view up on each call, because a change of look replaces it and a stored pointer
    // would be left dangling.
    const auto settingsView = [&] { return delegate->settingsWindow()->findChild<SettingsView *>(); };
    settingsView()->tabBar()->setCurrentIndex(0);
    // Read while the warm look is active; canvas() gives another colour once the look changes.
    const QColor warmCanvas = TokavaneTheme::canvas();

    auto *picker = delegate->settingsWindow()->findChild<QComboBox *>(QStringLiteral("themePicker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(picker->currentText(), QStringLiteral("Tokavane Warm"));
    picker->setCurrentIndex(picker->findText(QStringLiteral("Follow the Desktop")));
    EXPECT_EQ(preferences->appearance(), Appearance::followDesktop);
    // Reads the colour from the view's own palette and not from the theme, so it shows whether the
    // view was really built again. The result is an invalid colour while the popover has no view.
    const auto popoverCanvas = [&] {
        const auto *view = delegate->popover()->findChild<PopoverView *>();
        return view ? view->palette().color(QPalette::Window) : QColor();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return popoverCanvas() != warmCanvas; }, 5000));
    EXPECT_EQ(TokavaneTheme::look(), TokavaneTheme::Look::warmDark);
    EXPECT_EQ(popoverCanvas(), TokavaneTheme::canvas());
    // Exactly one view may be left: the old one has to be gone, not merely covered by the new one.
    EXPECT_EQ(delegate->popover()->findChildren<PopoverView *>().size(), 1);
    EXPECT_EQ(delegate->popover()->findChild<PopoverView *>()->selectedTab(), PopoverTab::dashboard);
    // Waits until one view remains, since findChild could otherwise return the old one and the
    // checks below would read the wrong palette and tab.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return delegate->settingsWindow()->findChildren<SettingsView *>().size() == 1; }, 5000));
    EXPECT_EQ(settingsView()->palette().color(QPalette::Window), TokavaneTheme::canvas());
    EXPECT_EQ(settingsView()->tabBar()->currentIndex(), 0);
    // The content was rebuilt, but the window around it is the one made at first.
    EXPECT_EQ(delegate->settingsWindowsMade(), 1);
    EXPECT_EQ(settingsView()->findChild<QComboBox *>(QStringLiteral("themePicker"))->currentText(),
        QStringLiteral("Follow the Desktop"));

    // The desktop turns light: so does the program, while it follows.
    colorScheme->set(ColorScheme::light);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popoverCanvas() == warmCanvas; }, 5000));
    // Chosen outright, the dark look stays whatever the desktop says.
    preferences->setAppearance(Appearance::warmDark);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popoverCanvas() != warmCanvas; }, 5000));
    colorScheme->set(ColorScheme::light);
    // There is no condition to wait for when nothing should happen, so the event loop runs for 50
    // ms to let a wrongly queued change come through before the look is checked.
    QTest::qWait(50);
    EXPECT_EQ(TokavaneTheme::look(), TokavaneTheme::Look::warmDark);
}

TEST_F(TrayApplicationTest, settingsWindowIsMadeOnceAndShownAgain)
{
    auto delegate = make();
    delegate->launch();
    // The window is not made by launch() but on the first call of showSettings().
    EXPECT_EQ(delegate->settingsWindow(), nullptr);
    delegate->showSettings();
    QWidget *window = delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tokavane Settings"));
    EXPECT_EQ(window->size(), QSize(900, 480));
    EXPECT_NE(window->findChild<QWidget *>(QStringLiteral("settingsView")), nullptr);

    delegate->showSettings();
    // Closing must hide the window without deleting it; the pointer is used again right after this
    // and compared with the window shown next.
    window->close();
    EXPECT_FALSE(window->isVisible());
    delegate->showSettings();
    EXPECT_EQ(delegate->settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(delegate->settingsWindowsMade(), 1);
    waitForIdle(*delegate);
}

TEST_F(TrayApplicationTest, theSettingsAndTheAlertsUseTheServicesTheAppWasGiven)
{
    // Turned on before launch, so the toggle in the settings starts out checked and the first
    // click below switches it off.
    preferences->setNotificationsEnabled(true);
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    delegate->showSettings();
    QWidget *window = delegate->settingsWindow();
    auto *startAtLogin = window->findChild<SettingsToggle *>(QStringLiteral("startAtLoginToggle"));
    // The click has to reach the fake that make() handed over; its counter proves that the toggle
    // did more than change its own state.
    startAtLogin->click();
    EXPECT_TRUE(startAtLogin->isChecked());
    EXPECT_EQ(autostart->registers, 1);
    auto *alerts = window->findChild<SettingsToggle *>(QStringLiteral("notificationsToggle"));
    alerts->click(); // off
    alerts->click(); // on again: asks for permission
    // Two clicks but one request: switching the alerts off asks for nothing.
    EXPECT_EQ(notifications->requests, 1);

    // A copy is edited and then published, so the store learns of the change through its source,
    // as it would from a refresh.
    std::vector<ProviderState> states = delegate->store()->states();
    states[1].health = SourceHealth::connected;
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    quota.primary.usedPercent = 90;
    states[1].quota = quota;
    source->publish(states, std::nullopt, false);
    // Compared directly after publish(), with no wait, so the alert has to be posted within that
    // call. The list must hold this one entry, which also rules out a second alert for the same
    // reading.
    EXPECT_EQ(notifications->posted,
        QStringList{ QStringLiteral("Codex usage is running low | 90% of the current window is used.") });
}

TEST_F(TrayApplicationTest, withoutServicesGivenTheSettingsUseTheDesktopsAutostart)
{
    QTemporaryDir config;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // Redirected before the application is built, so that the login entry is written to the
    // temporary folder and not to the configuration of the person running the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    {
        // The inner block destroys the application before the variable is put back, so it spends
        // its whole life on the temporary folder.
        auto delegate = make(600000, true);
        delegate->launch();
        delegate->showSettings();
        auto *toggle = delegate->settingsWindow()->findChild<SettingsToggle *>(QStringLiteral("startAtLoginToggle"));
        const QString entry = config.filePath(QStringLiteral("autostart/io.github.tokavane.Tokavane.desktop"));
        EXPECT_FALSE(toggle->isChecked());
        toggle->click();
        // The file is checked as well as the toggle, because the toggle could change without the
        // entry being written. The second click has to remove the file again.
        EXPECT_TRUE(QFile::exists(entry));
        EXPECT_TRUE(toggle->isChecked());
        toggle->click();
        EXPECT_FALSE(QFile::exists(entry));
        waitForIdle(*delegate);
    }
    qputenv("XDG_CONFIG_HOME", saved);
}

TEST_F(TrayApplicationTest, showInTaskbarActsWhenChangedButIsNotReadAtLaunch)
{
    preferences->setShowInTaskbar(true);
    auto delegate = make();
    delegate->launch();
    // The stored value is true, yet launch() leaves the window out of the taskbar.
    EXPECT_FALSE(delegate->isInTaskbar());
    // Goes to false first, so that setting true afterwards is a real change of the stored value.
    preferences->setShowInTaskbar(false);
    // Runs whatever the change has queued, so that the check sees its final effect.
    QCoreApplication::processEvents();
    EXPECT_FALSE(delegate->isInTaskbar());
    preferences->setShowInTaskbar(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate->isInTaskbar());
    waitForIdle(*delegate);
}

TEST_F(TrayApplicationTest, trayFollowsTheCombinedPercent)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    std::vector<ProviderState> states = delegate->store()->states();
    ASSERT_EQ(states.size(), 2u);
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    // 41.6 is rounded to the nearest whole number, so the texts below say 42.
    quota.primary.usedPercent = 41.6;
    states[1].quota = quota;
    source->publish(states, std::nullopt, false);
    EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane, 42 percent used"));
    EXPECT_EQ(delegate->tray()->menuLine(), QStringLiteral("Tokavane, 42 percent used"));
    // With no quota left there is no percentage to show, and the tooltip goes back to the bare
    // name instead of keeping the old figure or showing 0.
    states[1].quota.reset();
    source->publish(states, std::nullopt, false);
    EXPECT_EQ(delegate->tray()->toolTip(), QStringLiteral("Tokavane"));
}

// Once a refresh has finished, the tooltip names each service's window nearest its limit, and "Tray shows" picks
// the figure in the icon.
TEST_F(TrayApplicationTest, trayNamesTheBindingWindowsAndFollowsTrayShows)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    const Instant now = delegate->store()->now();
    std::vector<ProviderState> states = delegate->store()->states();
    ASSERT_EQ(states.size(), 2u);
    states[0].health = SourceHealth::localOnly;
    UsageWindowEstimate estimate;
    // Rounding down to the hour puts the start at or before now and less than an hour back, so the
    // five-hour window is still running whatever the time of day.
    const Instant start = std::chrono::floor<std::chrono::hours>(now);
    // 1,220,000 tokens against the largest completed window of 2,000,000 make 61 percent. That
    // earlier window ended 25 hours before this one starts, so the two do not overlap.
    estimate.current = CurrentUsageWindow{ UsageWindow{ start, start + std::chrono::hours(5), 1'220'000 }, 0, 0 };
    estimate.largestCompleted
        = UsageWindow{ start - std::chrono::hours(30), start - std::chrono::hours(25), 2'000'000 };
    states[0].window = estimate;
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    // The third value is the window's length in minutes: 300 appears below as the 5-hour window
    // and 10080, seven days, as the weekly one. Of the two, the window with 41.6 percent is nearer
    // its limit and is named first.
    quota.primary = QuotaWindow{ 41.6, std::nullopt, 300 };
    quota.secondary = QuotaWindow{ 5, std::nullopt, 10080 };
    states[1].quota = quota;
    states[1].health = SourceHealth::connected;
    // Unlike the test above, a time is passed along with the states; this is what makes the
    // tooltip list the services.
    source->publish(states, now, false);
    const QStringList lines = delegate->tray()->toolTip().split(u'\n');
    ASSERT_EQ(lines.size(), 3) << delegate->tray()->toolTip().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Tokavane"));
    // Just the start is compared, because the reset time that follows depends on when the test
    // runs.
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Claude: est. 61% of your largest window, resets ")))
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("Codex: 42% of the 5-hour window \u00b7 weekly 5%"));

    preferences->setTrayShows(TrayShows::nearestLimit);
    // The larger of Claude's 61 and Codex's 42 is shown.
    EXPECT_EQ(delegate->tray()->menuLine(), QStringLiteral("Tokavane, 61 percent used"));
    preferences->setClaudeWindowReference(WindowReferenceKind::budget);
    // Against a budget of 10,000,000 the same 1,220,000 tokens are 12.2 percent, so Codex with 42
    // is now the nearest to its limit.
    preferences->setClaudeWindowBudget(10'000'000);
    EXPECT_EQ(delegate->tray()->menuLine(), QStringLiteral("Tokavane, 42 percent used"));
    preferences->setTrayShows(TrayShows::fiveHourWindows);
    // Claude still stands at 12.2 percent and the 5-hour window of Codex at 41.6, so the figure
    // does not move.
    EXPECT_EQ(delegate->tray()->menuLine(), QStringLiteral("Tokavane, 42 percent used"));
}

TEST_F(TrayApplicationTest, withoutATrayHostThePopoverOpensAsAnOrdinaryWindow)
{
    // The offscreen platform has no tray.
    auto delegate = make(0);
    delegate->launch();
    EXPECT_FALSE(delegate->tray()->hasHost());
    // The popover appears without a toggle: with a wait of 0 ms and no tray host, the application
    // opens it by itself, since there is no icon to click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    EXPECT_TRUE(delegate->isWithoutTray());
    EXPECT_FALSE(delegate->popover()->windowFlags().testFlag(Qt::FramelessWindowHint));
    waitForIdle(*delegate);

    // A tray that turns up takes the window back: hidden, a frameless popover again, opened by the next toggle.
    delegate->popover()->becomePopover();
    EXPECT_FALSE(delegate->popover()->isVisible());
    EXPECT_FALSE(delegate->isWithoutTray());
    EXPECT_TRUE(delegate->popover()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // The change back has hidden the window, so it takes a toggle to see it again.
    delegate->requestToggle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->popover()->isVisible(); }, 5000));
    EXPECT_EQ(delegate->popover()->size(), QSize(420, 680));
    waitForIdle(*delegate);
}

namespace
{

/// The button `name` below `window`, once it is on screen.
QAbstractButton *shownButton(QWidget *window, const char *name)
{
    QAbstractButton *button = nullptr;
    // Polls for up to 5 seconds, running the event loop, so a button whose view is still being
    // built is found as well.
    const bool shown = QTest::qWaitFor(
        [&] {
            // Looked up afresh on each try, because the view may be replaced while waiting. A null
            // window simply counts as not shown yet.
            button = window ? window->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
            return button && button->isVisible();
        },
        5000);
    // A button that exists but stayed hidden also gives null, so callers need to check for one
    // case.
    return shown ? button : nullptr;
}

void click(QAbstractButton *button)
{
    // Takes the null that shownButton() returns on a time-out and turns it into a test failure
    // instead of a crash.
    ASSERT_NE(button, nullptr);
    // A real mouse event at the centre, unlike a call of click(), goes through the widget's own
    // mouse handling.
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

/// Types `folder` into the dialog's name field and presses its accept button, or presses Cancel without one.
void answer(QFileDialog *dialog, const std::optional<QString> &folder)
{
    // This name and "fileNameEdit" below belong to the widgets inside Qt's own file dialog, so the
    // function works with that one and not with a native dialog of the platform.
    auto *box = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    if (!folder) {
        click(box->button(QDialogButtonBox::Cancel));
        return;
    }
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // A person types into the field that has the focus; without it the dialog rewrites the field from its list.
    dialog->activateWindow();
    name->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, 5000));
    // Emptied first, so that the typed path is not added to a text already there.
    name->clear();
    QTest::keyClicks(name, *folder);
    // Found by its standard role, whatever label the dialog has given it.
    click(box->button(QDialogButtonBox::Open));
}

/// The popover shown and its Overview's invitation, the Services tab's button, or the settings' Accounts button.
struct GrantEntry {
    const char *name;
    // Brings its place on screen and returns the button waiting there, or null if it did not
    // appear in time.
    std::function<QAbstractButton *(TrayApplication &)> reach;
};

std::vector<GrantEntry> grantEntries()
{
    const auto popover = [](TrayApplication &delegate) {
        // Toggles, so the popover must be closed when this is called; if it were open, this would
        // close it.
        delegate.togglePopover();
        return delegate.popover();
    };
    return {
        { "the Overview card",
            [popover](TrayApplication &d) { return shownButton(popover(d), "historyAccessButton"); } },
        { "the Services tab",
            [popover](TrayApplication &d) {
                // Here the way leads through a button of the popover to the Services tab, where
                // the access button is.
                click(shownButton(popover(d), "connectServicesButton"));
                return shownButton(d.popover(), "homeAccessButton");
            } },
        { "Settings, Accounts",
            [](TrayApplication &d) {
                d.showSettings();
                auto *tabs = d.settingsWindow()->findChild<QTabBar *>(QStringLiteral("settingsTabBar"));
                // The cast keeps the lambda's return type the same on both paths; a bare nullptr
                // would have a type of its own and not compile.
                if (!tabs)
                    return static_cast<QAbstractButton *>(nullptr);
                QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
                return shownButton(d.settingsWindow(), "allowHomeAccessButton");
            } },
    };
}

} // namespace

TEST_F(TrayApplicationTest, theWindowsCarryTheAppIconAndThePopoverItsEdgeAndEscape)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    delegate->togglePopover();
    PopoverWindow *popover = delegate->popover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_FALSE(popover->windowIcon().isNull());
    // A darker hairline all round, the canvas just inside it.
    const QImage image = popover->grab().toImage();
    const QColor canvas = TokavaneTheme::canvas();
    // The middle of each side: left, right, top and bottom. With a size of 420 by 680 the last
    // column is 419 and the last row 679.
    for (const QPoint &edge : { QPoint(0, 340), QPoint(419, 340), QPoint(210, 0), QPoint(210, 679) }) {
        const QColor pixel = image.pixelColor(edge * image.devicePixelRatio());
        EXPECT_LT(pixel.lightness(), canvas.lightness() - 40) << edge.x() << "," << edge.y();
    }
    // Two pixels in from the left edge the colour is already the plain canvas, so the line cannot
    // be thicker than that.
    EXPECT_EQ(image.pixelColor(QPoint(2, 670) * image.devicePixelRatio()).rgb(), canvas.rgb());

    // The key goes to the widget with the focus, as on a desktop, and to the popover itself if
    // there is none.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : popover, Qt::Key_Escape);
    // Checked without a wait, so Escape must hide the popover while the key event is being
    // handled.
    EXPECT_FALSE(popover->isVisible());
    waitForIdle(*delegate);

    delegate->showSettings();
    EXPECT_FALSE(delegate->settingsWindow()->windowIcon().isNull());
    delegate->settingsWindow()->close();

    // The window a desktop without a tray gets: an icon, the desktop's own frame, and Escape leaves it open.
    popover->becomeOrdinaryWindow();
    delegate->togglePopover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_FALSE(popover->windowIcon().isNull());
    EXPECT_FALSE(popover->findChild<QWidget *>(QStringLiteral("popoverEdge"))->isVisible());
    QTest::keyClick(popover, Qt::Key_Escape);
    EXPECT_TRUE(popover->isVisible());
    waitForIdle(*delegate);

    // A tray turned up: a popover again, with its edge.
    popover->becomePopover();
    delegate->togglePopover();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->isVisible(); }, 5000));
    EXPECT_TRUE(popover->findChild<QWidget *>(QStringLiteral("popoverEdge"))->isVisible());
    waitForIdle(*delegate);
}

TEST_F(TrayApplicationTest, everyAllowAccessButtonOpensTheFolderPickerAndAChoiceGrantsTheFolder)
{
    for (const GrantEntry &entry : grantEntries()) {
        SCOPED_TRACE(entry.name);
        // Each way to the picker starts with its own folder and preferences; access granted in one
        // round would otherwise leave the next without a button to press.
        QTemporaryDir home;
        // Replaces the fixture's member, which make() reads, so this has to happen before the
        // application is built.
        preferences = std::make_shared<Preferences>(home.filePath(QStringLiteral("Tokavane.conf")));
        auto delegate = make();
        delegate->launch();
        waitForIdle(*delegate);
        ASSERT_NE(delegate->folderPicker(), nullptr);
        ASSERT_FALSE(delegate->store()->hasHomeAccess());

        // Showing the popover starts a refresh of its own. Waiting for it and counting afterwards
        // makes the one added by the grant stand out.
        QAbstractButton *button = entry.reach(*delegate);
        waitForIdle(*delegate);
        const int refreshes = delegate->refreshesStarted();
        click(button);
        QFileDialog *dialog = delegate->folderPicker()->dialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, 5000));
        // A window of its own that blocks nothing, choosing one folder from the home folder.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
        EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::home().absolutePath());
        EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(HomeFolderGrant::pickerMessage));
        EXPECT_FALSE(dialog->windowIcon().isNull());
        // The popover, if open, stays while the dialog has the focus.
        EXPECT_TRUE(delegate->popover()->isAutoHideSuspended());

        // Pressed again while it is open: the same dialog, not a second one.
        click(button);
        EXPECT_EQ(delegate->folderPicker()->dialog(), dialog);
        const auto windows = QApplication::topLevelWidgets();
        // Counts the visible file dialogs of the whole process, so a second one that the picker
        // does not know of would be noticed too.
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(),
                      [](QWidget *w) { return w->isVisible() && qobject_cast<QFileDialog *>(w); }),
            1);

        answer(dialog, home.path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->store()->hasHomeAccess(); }, 5000));
        // The folder is stored as an absolute path in UTF-8 bytes, which is why the expected value
        // is built in the same way.
        EXPECT_EQ(preferences->homeFolder(), QDir(home.path()).absolutePath().toUtf8());
        EXPECT_EQ(delegate->refreshesStarted(), refreshes + 1);
        EXPECT_FALSE(delegate->popover()->isAutoHideSuspended());
        // The picker lets go of its dialog at some point after the choice, so this is waited for
        // and not checked at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->folderPicker()->dialog() == nullptr; }, 5000));
        EXPECT_FALSE(button->isVisible()) << "the button goes once access is granted";
        waitForIdle(*delegate);
        // The window exists just in the round that went through the settings.
        if (delegate->settingsWindow())
            delegate->settingsWindow()->close();
    }
}

TEST_F(TrayApplicationTest, cancellingThePickerChangesNothing)
{
    auto delegate = make();
    delegate->launch();
    waitForIdle(*delegate);
    // The first entry is the Overview card, so the popover is open behind the dialog; the last
    // checks rely on that.
    QAbstractButton *button = grantEntries().front().reach(*delegate);
    waitForIdle(*delegate);
    const int refreshes = delegate->refreshesStarted();
    click(button);
    QFileDialog *dialog = delegate->folderPicker()->dialog();
    ASSERT_NE(dialog, nullptr);
    // An empty folder makes answer() press Cancel.
    answer(dialog, std::nullopt);
    // The dialog has to be gone before the checks, or a grant or refresh set off by its closing
    // could still be on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->folderPicker()->dialog() == nullptr; }, 5000));
    EXPECT_FALSE(delegate->store()->hasHomeAccess());
    EXPECT_TRUE(preferences->homeFolder().isEmpty());
    EXPECT_EQ(delegate->refreshesStarted(), refreshes);
    EXPECT_TRUE(delegate->popover()->isVisible());
    // Cancelling has to lift the suspension just as a choice does, or the popover would no longer
    // hide when it loses the focus.
    EXPECT_FALSE(delegate->popover()->isAutoHideSuspended());
    // Access is still missing, so the button has to stay for another try.
    EXPECT_TRUE(button->isVisible());
}

#include "TrayApplicationTest.moc"
