// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsView.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsToggle.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStackedWidget>
#include <QTabBar>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

// Checks the settings window as a whole: its tabs and palette, its layout at the smallest size,
// and how it reads and writes the preferences file. Each test makes a store first and then a view
// on it with makeView(), which ties the fake services to the view's lifetime. The view is declared
// after its store and so is destroyed before it. Changes are made through the widgets and read
// back through a separate Preferences on the same path.
TEST(SettingsView, FourTabsInTheLightPaletteAtLeast900By480)
{
    StoreFixture env;
    auto view = makeView(env.store.get());
    view->show();
    EXPECT_EQ(view->minimumSize(), QSize(900, 480));
    EXPECT_GE(view->width(), 900);
    EXPECT_GE(view->height(), 480);
    EXPECT_EQ(view->palette().color(QPalette::Window), TokavaneTheme::canvas());
    EXPECT_EQ(view->palette().color(QPalette::WindowText), TokavaneTheme::ink());
    EXPECT_EQ(view->palette().color(QPalette::Highlight), TokavaneTheme::accent());

    QTabBar *tabs = view->tabBar();
    ASSERT_EQ(tabs->count(), 4);
    // Both lists are indexed by tab position, so a tab that moves without its page, or the other
    // way round, fails here.
    const QStringList pages{ QStringLiteral("generalSettingsView"), QStringLiteral("accountSettingsView"),
        QStringLiteral("notificationSettingsView"), QStringLiteral("aboutSettingsView") };
    const QStringList labels{ QStringLiteral("General"), QStringLiteral("Accounts"), QStringLiteral("Notifications"),
        QStringLiteral("About") };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tabs->tabText(i), labels[i]);
        EXPECT_FALSE(tabs->tabIcon(i).isNull());
        tabs->setCurrentIndex(i);
        EXPECT_EQ(view->pages()->currentWidget()->objectName(), pages[i]);
        EXPECT_TRUE(view->pages()->currentWidget()->isVisible());
    }
    // The symbols are C strings, so their characters are compared, not their addresses.
    EXPECT_STREQ(SettingsView::tabSymbols[0], "gearshape");
    EXPECT_STREQ(SettingsView::tabSymbols[1], "person.crop.circle");
    EXPECT_STREQ(SettingsView::tabSymbols[2], "bell");
    EXPECT_STREQ(SettingsView::tabSymbols[3], "info.circle");
}

TEST(SettingsView, EveryGeneralRowIsInViewAtTheSmallestWindow)
{
    StoreFixture env;
    auto view = makeView(env.store.get());
    view->resize(view->minimumSize());
    view->show();
    // The positions measured below mean something only at exactly this size, so the test stops if
    // the window came out larger.
    ASSERT_EQ(view->size(), QSize(900, 480));
    auto *general = view->findChild<QScrollArea *>(QStringLiteral("generalSettingsView"));
    ASSERT_TRUE(general && general->isVisible());
    // Lets pending layout events run before any geometry is read.
    QCoreApplication::processEvents();

    QWidget *viewport = general->viewport();
    QStringList rows;
    for (const char *section : { "usageSection", "appAccessSection", "appearanceSection" }) {
        // Direct children of a section are its rows; the labels and controls inside a row are left
        // out.
        for (QWidget *row : general->findChild<QWidget *>(QLatin1String(section))
                                ->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            rows << row->objectName();
            // The row's rectangle is moved into viewport coordinates, where contains() demands
            // that all of it lies inside, not merely a part.
            const QRect shown(row->mapTo(viewport, QPoint(0, 0)), row->size());
            EXPECT_TRUE(viewport->rect().contains(shown))
                << qPrintable(row->objectName()) << " at y " << shown.top() << "-" << shown.bottom()
                << " in a viewport " << viewport->height() << " high";
        }
    }
    // Without this count the loop would also pass if a section had lost its rows, since it would
    // then have nothing to check.
    EXPECT_EQ(rows.size(), 8) << qPrintable(rows.join(u' '));
    // A maximum of 0 means that there is nothing to scroll to.
    EXPECT_EQ(general->verticalScrollBar()->maximum(), 0);
}

TEST(SettingsView, ChangesSurviveARestart)
{
    StoreFixture env;
    {
        // The inner block destroys the window before the file is read again, as closing it would.
        auto view = makeView(env.store.get());
        view->show();
        auto *picker = view->findChild<QComboBox *>(QStringLiteral("refreshIntervalPicker"));
        // Looks the entry up by its minutes, so the test does not depend on the order of the list.
        // A missing entry gives index -1, and the check for 30 below then fails.
        picker->setCurrentIndex(picker->findData(30));
        view->findChild<SettingsToggle *>(QStringLiteral("showInTaskbarToggle"))->click();
        view->findChild<SettingsToggle *>(QStringLiteral("rankingPrivacyToggle"))->click();
        // Position 7 stands for 7 * 5 = 35 percent.
        view->findChild<QSlider *>(QStringLiteral("codexThresholdSlider"))->setValue(7);
        view->findChild<SettingsToggle *>(QStringLiteral("newsToggle"))->click();
    }
    // Opened on the path while the first store still exists, so these values can come only from
    // what was written to the file. The Claude threshold was not touched and must still be 20.
    Preferences reread(env.preferencesPath);
    EXPECT_EQ(reread.refreshMinutes(), 30);
    EXPECT_TRUE(reread.showInTaskbar());
    EXPECT_FALSE(reread.rankingPrivate());
    EXPECT_EQ(reread.codexThreshold(), 35.0);
    EXPECT_EQ(reread.claudeThreshold(), 20.0);
    EXPECT_TRUE(reread.newsNotifications());

    UsageStore::Dependencies deps;
    // A second store on the same file plays the restarted application; the new window must show
    // the stored values with no help from the first store.
    deps.preferences = std::make_shared<Preferences>(env.preferencesPath);
    deps.codexCandidates = QStringList{};
    UsageStore restarted(std::move(deps));
    auto view = makeView(&restarted);
    EXPECT_EQ(view->findChild<QComboBox *>(QStringLiteral("refreshIntervalPicker"))->currentText(),
        QStringLiteral("30 minutes"));
    EXPECT_TRUE(view->findChild<SettingsToggle *>(QStringLiteral("showInTaskbarToggle"))->isChecked());
    EXPECT_FALSE(view->findChild<SettingsToggle *>(QStringLiteral("rankingPrivacyToggle"))->isChecked());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("codexThresholdValue"))->text(), QStringLiteral("35%"));
    EXPECT_TRUE(view->findChild<SettingsToggle *>(QStringLiteral("newsToggle"))->isChecked());
}

TEST(SettingsView, ADamagedPreferencesFileShowsTheDefaults)
{
    QByteArray junk;
    // The factor is odd, so every 256 consecutive steps produce each byte value once, zero bytes
    // and line breaks included. The sequence starts 13, 252, 235 and is the same on every run, so
    // a failure can be repeated.
    for (int i = 0; i < 4096; ++i)
        junk.append(char((i * 7919 + 13) % 256));
    // The cases go from raw bytes through known keys with values of the wrong type, lists where
    // one value belongs ("20, 30") and numbers too large for their type (1e999), to broken section
    // headers. A threshold under [Desktop] must not be taken for the real one.
    const QByteArray cases[] = {
        junk,
        "[General]\nrefreshMinutes=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x3\\xff)\nstartAtLogin=maybe\nshowInTaskbar=2\n"
        "rankingPrivate=\nnotificationsEnabled=@ByteArray(\\xff)\nclaudeThreshold=1e999\ncodexThreshold=-nan\n"
        "newsNotifications=yes please\n",
        "[General]\nrefreshMinutes=5, 6\nshowAccountEmails=@Invalid()\nclaudeThreshold=20, 30\n"
        "codexThreshold=@Rect(1 2 3 4)\nrankingPrivate=@Variant(garbage\n",
        "refreshMinutes=99999999999999999999\n[General\n=\n==\n[Desktop]\nclaudeThreshold=50\n",
        QByteArray(100000, '['),
    };
    for (const QByteArray &contents : cases) {
        // The label is cut to 60 bytes because the last case is 100000 bytes long.
        SCOPED_TRACE(contents.left(60).toStdString());
        StoreFixture env(contents);
        auto view = makeView(env.store.get());
        view->show();
        EXPECT_EQ(view->findChild<QComboBox *>(QStringLiteral("refreshIntervalPicker"))->currentText(),
            QStringLiteral("5 minutes"));
        EXPECT_FALSE(view->findChild<SettingsToggle *>(QStringLiteral("showInTaskbarToggle"))->isChecked());
        EXPECT_FALSE(view->findChild<SettingsToggle *>(QStringLiteral("showAccountEmailsToggle"))->isChecked());
        // This one defaults to on, so reading every unusable value as false would not pass.
        EXPECT_TRUE(view->findChild<SettingsToggle *>(QStringLiteral("rankingPrivacyToggle"))->isChecked());
        EXPECT_FALSE(view->findChild<SettingsToggle *>(QStringLiteral("notificationsToggle"))->isChecked());
        EXPECT_FALSE(view->findChild<SettingsToggle *>(QStringLiteral("newsToggle"))->isChecked());
        EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("claudeThresholdValue"))->text(), QStringLiteral("20%"));
        EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("codexThresholdValue"))->text(), QStringLiteral("20%"));
        // And the file still takes new values.
        view->findChild<SettingsToggle *>(QStringLiteral("newsToggle"))->click();
        // A new Preferences has to find the value in the file, so the write must leave something
        // that can be parsed even where the old contents could not.
        EXPECT_TRUE(Preferences(env.preferencesPath).newsNotifications());
    }
}

} // namespace
