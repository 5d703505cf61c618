// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/NotificationSettingsView.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/SettingsToggle.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

// Drives the notification tab with real clicks and key presses on widgets found by object name,
// then checks the labels, the live preferences and, where the stored file matters, a second
// Preferences opened on the same path. build() destroys the old view, makes a new store only when
// it is given file contents, and calls create(). The view gets a pointer to the fixture's fake
// notification service, whose counters show whether permission was asked for and answered.
struct NotificationFixture : TabFixture<NotificationSettingsView> {
    std::unique_ptr<NotificationSettingsView> create() override
    {
        return std::make_unique<NotificationSettingsView>(env->preferences(), &notifications);
    }
};

TEST_F(NotificationFixture, FreshInstallShowsTheDefaults)
{
    build();
    EXPECT_FALSE(child<SettingsToggle>("notificationsToggle")->isChecked());
    EXPECT_FALSE(child<SettingsToggle>("newsToggle")->isChecked());
    for (const char *service : { "claude", "codex" }) {
        SCOPED_TRACE(service);
        const std::string id = std::string(service) + "Threshold";
        auto *slider = child<QSlider>((id + "Slider").c_str());
        // The slider counts in steps of five percent, so the default of 20 is position 4 (4 * 5 =
        // 20).
        EXPECT_EQ(slider->value() * 5, 20);
        EXPECT_EQ(slider->width(), 240);
        EXPECT_EQ(child<QLabel>((id + "Value").c_str())->text(), QStringLiteral("20%"));
        EXPECT_EQ(child<QLabel>((id + "Value").c_str())->width(), 38);
    }
    EXPECT_EQ(child<QLabel>("usageAlertsSectionTitle")->text(), QStringLiteral("Usage Alerts"));
    EXPECT_EQ(child<QLabel>("updatesSectionTitle")->text(), QStringLiteral("Updates"));
    EXPECT_EQ(child<QLabel>("thresholdExplanation")->text(),
        QStringLiteral("You will be notified when remaining usage falls below the threshold."));
    // Claude has no live quota: its row says that its threshold has nothing to fire on.
    EXPECT_TRUE(child<QLabel>("claudeThresholdNote")->text().contains(QLatin1String("estimated 5-hour window")));
    EXPECT_EQ(child<QLabel>("codexThresholdNote"), nullptr);
    EXPECT_EQ(notifications.requests, 0);
}

TEST_F(NotificationFixture, ThresholdText)
{
    struct Case {
        double value;
        const char *text;
    };
    // Fractions are cut, not rounded: 19.99 gives "19%", and -0.5 gives "0%" without a minus sign.
    // NaN, infinity and 1e300, which no integer type can hold, give a dash in place of the number.
    for (const Case &c : { Case{ 20, "20%" }, Case{ 5, "5%" }, Case{ 95, "95%" }, Case{ 19.99, "19%" },
             Case{ -0.5, "0%" }, Case{ std::nan(""), "\u2013%" },
             Case{ std::numeric_limits<double>::infinity(), "\u2013%" }, Case{ 1e300, "\u2013%" } }) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NotificationSettingsView::thresholdText(c.value), QString::fromUtf8(c.text));
    }
}

TEST_F(NotificationFixture, SlidersStopAtTheEndsAndStoreMultiplesOfFive)
{
    build();
    struct Case {
        const char *slider;
        const char *value;
        // A pointer to the getter lets one loop body serve both services and be applied to the
        // live preferences as well as to a freshly opened copy.
        double (Preferences::*read)() const;
    };
    for (const Case &c : { Case{ "claudeThresholdSlider", "claudeThresholdValue", &Preferences::claudeThreshold },
             Case{ "codexThresholdSlider", "codexThresholdValue", &Preferences::codexThreshold } }) {
        SCOPED_TRACE(c.slider);
        auto *slider = child<QSlider>(c.slider);
        slider->setFocus();
        // Thirty presses are more than enough: from 20 to 95 takes 15 steps, and from 95 down to 5
        // takes 18. The surplus presses prove that the slider stops at its ends.
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(slider, Qt::Key_Right);
        EXPECT_EQ((preferences().*c.read)(), 95.0);
        EXPECT_EQ(child<QLabel>(c.value)->text(), QStringLiteral("95%"));
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(slider, Qt::Key_Left);
            // Read after each press, so the values on the way down are checked too, not just the
            // end.
            const double stored = (preferences().*c.read)();
            EXPECT_EQ(std::fmod(stored, 5.0), 0.0) << stored;
        }
        EXPECT_EQ((preferences().*c.read)(), 5.0);
        EXPECT_EQ(child<QLabel>(c.value)->text(), QStringLiteral("5%"));
        QTest::keyClick(slider, Qt::Key_Right);
        // One step up from 5 is 10. The new Preferences reads the file, so the value must already
        // have been written and not just be held in memory.
        EXPECT_EQ((Preferences(env->preferencesPath).*c.read)(), 10.0);
    }
}

TEST_F(NotificationFixture, HandEditedThresholdsShowTheirFallbackOrValue)
{
    struct Case {
        const char *file;
        const char *claude;
        const char *codex;
    };
    // A number within the range is kept even when it is no multiple of five: 12.5 stays and shows
    // as "12%". Values that are not finite, lie outside the range (0 and 100) or are no number
    // fall back to 20.
    for (const Case &c : { Case{ "[General]\nclaudeThreshold=35\ncodexThreshold=12.5\n", "35%", "12%" },
             Case{ "[General]\nclaudeThreshold=nan\ncodexThreshold=inf\n", "20%", "20%" },
             Case{ "[General]\nclaudeThreshold=0\ncodexThreshold=100\n", "20%", "20%" },
             Case{
                 "[General]\nclaudeThreshold=\"twenty\"\ncodexThreshold=@Variant(\\0\\0\\0\\x7f)\n", "20%", "20%" } }) {
        SCOPED_TRACE(c.file);
        build(c.file);
        EXPECT_EQ(child<QLabel>("claudeThresholdValue")->text(), QString::fromUtf8(c.claude));
        EXPECT_EQ(child<QLabel>("codexThresholdValue")->text(), QString::fromUtf8(c.codex));
    }
}

TEST_F(NotificationFixture, TurningAlertsOnAsksForPermission)
{
    struct Case {
        const char *name;
        bool grant;
        bool onAfter;
    };
    for (const Case &c :
        { Case{ "granted keeps it on", true, true }, Case{ "refused turns it back off", false, false } }) {
        SCOPED_TRACE(c.name);
        // Assigning keeps the object at the same address, so pointers to it stay valid, while the
        // counters start again for this case.
        notifications = FakeNotifications();
        notifications.grant = c.grant;
        // Passing file contents makes a new store. With a plain build() the refused case would
        // start from the switch that the granted case left on.
        build("");
        auto *toggle = child<SettingsToggle>("notificationsToggle");
        const int windows = QApplication::topLevelWidgets().size();
        toggle->click();
        // This holds in the refused case as well: the answer is handled only when the event loop
        // runs below, so the toggle goes on first and is taken back later.
        EXPECT_TRUE(preferences().notificationsEnabled()) << "written as soon as it changes";
        EXPECT_EQ(notifications.requests, 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return notifications.answers == 1; }, 3000));
        // Runs what is still queued once the answer has been counted, so that the toggle and the
        // preference have settled before they are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(toggle->isChecked(), c.onAfter);
        EXPECT_EQ(preferences().notificationsEnabled(), c.onAfter);
        EXPECT_EQ(Preferences(env->preferencesPath).notificationsEnabled(), c.onAfter);
        EXPECT_EQ(notifications.requests, 1) << "the write-back asks nothing";
        EXPECT_EQ(QApplication::topLevelWidgets().size(), windows) << "no message is shown";
    }
}

TEST_F(NotificationFixture, TurningAlertsOffAsksNothing)
{
    // Loading a stored "on" checks the toggle without a user's click, and that must not count as
    // turning alerts on.
    build("[General]\nnotificationsEnabled=true\n");
    auto *toggle = child<SettingsToggle>("notificationsToggle");
    ASSERT_TRUE(toggle->isChecked());
    EXPECT_EQ(notifications.requests, 0) << "opening the tab asks nothing";
    toggle->click();
    // Gives a request queued by the click the chance to show up before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_FALSE(preferences().notificationsEnabled());
    EXPECT_EQ(notifications.requests, 0);
}

TEST_F(NotificationFixture, NewsOnlyStoresItsValue)
{
    build();
    // Attached after build(), so it records just what the click causes: one signal, whose first
    // argument is the key that changed.
    QSignalSpy changes(&preferences(), &Preferences::changed);
    child<SettingsToggle>("newsToggle")->click();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("newsNotifications"));
    EXPECT_TRUE(Preferences(env->preferencesPath).newsNotifications());
    EXPECT_EQ(notifications.requests, 0);
}

} // namespace
