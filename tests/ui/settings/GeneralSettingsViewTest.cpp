// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/GeneralSettingsView.h"
#include "tests/ui/settings/SettingsTestSupport.h"
#include "ui/settings/SettingsToggle.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace tokavane;
using namespace tokavane::test;

namespace
{

// Adds to the shared tab fixture the view under test and two helpers that read what is on screen.
struct GeneralFixture : TabFixture<GeneralSettingsView> {
    std::unique_ptr<GeneralSettingsView> create() override
    {
        // The view gets plain pointers to the store and the fake autostart, so both must outlive
        // it.
        return std::make_unique<GeneralSettingsView>(env->store.get(), &autostart);
    }
    // Takes the section's direct children as rows, in child order, and the first label in each as
    // its name. Searching deeper would count the controls inside a row as rows too. The section
    // must exist and each row must hold a label, since neither a null section nor an empty list is
    // handled.
    QStringList rowLabels(const char *section) const
    {
        QStringList labels;
        for (QWidget *row : view->findChild<QWidget *>(QLatin1String(section))
                                ->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            labels << row->findChildren<QLabel *>().first()->text();
        return labels;
    }
    // Counts visible windows only. A test compares the number before and after an action to notice
    // a dialog that opened.
    int topLevelWindows() const
    {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            n += w->isVisible() ? 1 : 0;
        return n;
    }
};

TEST_F(GeneralFixture, FreshInstallShowsTheDefaults)
{
    build();
    EXPECT_EQ(child<QComboBox>("refreshIntervalPicker")->currentText(), QStringLiteral("5 minutes"));
    EXPECT_FALSE(child<SettingsToggle>("startAtLoginToggle")->isChecked());
    EXPECT_FALSE(child<SettingsToggle>("showInTaskbarToggle")->isChecked());
    EXPECT_FALSE(child<SettingsToggle>("showAccountEmailsToggle")->isChecked());
    EXPECT_TRUE(child<SettingsToggle>("rankingPrivacyToggle")->isChecked());
    EXPECT_EQ(child<QLabel>("globalShortcutValue")->text(),
        QStringLiteral("Not registered: this desktop offers programs no global shortcuts"));
    // ASSERT stops the test here, so a missing picker is reported instead of being dereferenced on
    // the next line.
    ASSERT_NE(child<QComboBox>("themePicker"), nullptr);
    EXPECT_EQ(child<QComboBox>("themePicker")->currentText(), QStringLiteral("Tokavane Warm"));
    EXPECT_EQ(child<QLabel>("usageSectionTitle")->text(), QStringLiteral("Usage"));
    EXPECT_EQ(child<QLabel>("appAccessSectionTitle")->text(), QStringLiteral("App Access"));
    EXPECT_EQ(child<QLabel>("appearanceSectionTitle")->text(), QStringLiteral("Appearance"));
    // Whole lists are compared, so a row that is added, dropped or moved fails the test as well as
    // a renamed one.
    EXPECT_EQ(rowLabels("usageSection"), QStringList{ QStringLiteral("Refresh interval") });
    EXPECT_EQ(rowLabels("appAccessSection"),
        (QStringList{
            QStringLiteral("Start at Login"), QStringLiteral("Show in Taskbar"), QStringLiteral("Global Shortcut") }));
    EXPECT_EQ(rowLabels("appearanceSection"),
        (QStringList{ QStringLiteral("Theme"), QStringLiteral("Show Account Emails"), QStringLiteral("Ranking Privacy"),
            QStringLiteral("Tray shows") }));
    EXPECT_EQ(child<QComboBox>("trayShowsPicker")->currentText(), QStringLiteral("The 5-hour windows"));

    // Joins the shown text and the stored number of each entry, as in "15 minutes=15", so one
    // comparison covers the wording, the value behind it and the order.
    QStringList choices;
    auto *picker = child<QComboBox>("refreshIntervalPicker");
    for (int i = 0; i < picker->count(); ++i)
        choices << picker->itemText(i) + u'=' + picker->itemData(i).toString();
    EXPECT_EQ(choices,
        (QStringList{ QStringLiteral("1 minute=1"), QStringLiteral("5 minutes=5"), QStringLiteral("15 minutes=15"),
            QStringLiteral("30 minutes=30") }));
    // Showing the tab only reads the state; nothing is written to a fresh install.
    EXPECT_FALSE(preferences().contains(QStringLiteral("startAtLogin")));
    // Asks whether the key exists, because reading the value could give the default with or
    // without a stored entry.
    EXPECT_FALSE(preferences().contains(QStringLiteral("refreshMinutes")));
    // Both counters only count upwards, so a sum of 0 means that neither call was made.
    EXPECT_EQ(autostart.registers + autostart.unregisters, 0);
}

TEST_F(GeneralFixture, ChoosingAnIntervalStoresItAndSetsTheTimerOnce)
{
    build();
    auto *picker = child<QComboBox>("refreshIntervalPicker");
    // Each number differs from the one before, starting from the default 5, so each pass is a real
    // index change that emits a signal. The 5 comes last to show that choosing the default is
    // stored as well.
    for (int minutes : { 15, 1, 30, 5 }) {
        SCOPED_TRACE(minutes);
        // A new spy per pass starts at zero. Exactly one signal means that storing the choice does
        // not set off a second write.
        QSignalSpy changes(&preferences(), &Preferences::changed);
        picker->setCurrentIndex(picker->findData(minutes));
        ASSERT_EQ(changes.count(), 1);
        // The first index picks the signal, the second its first argument, which is the key that
        // changed.
        EXPECT_EQ(changes.at(0).at(0).toString(), QStringLiteral("refreshMinutes"));
        EXPECT_EQ(preferences().refreshMinutes(), minutes);
        // The interval reaches the store in milliseconds: a choice of 1 minute has to arrive as
        // 60000 ms.
        EXPECT_EQ(env->store->refreshInterval(), std::chrono::milliseconds(std::chrono::minutes(minutes)));
        // A restart reads the choice back.
        EXPECT_EQ(Preferences(env->preferencesPath).refreshMinutes(), minutes);
    }
}

TEST_F(GeneralFixture, StoredIntervalsSelectTheirChoice)
{
    // index is the expected position in the picker, and -1 means that none of the four choices is
    // selected.
    struct Case {
        const char *file;
        int index;
        const char *shown;
    };
    // Zero and unreadable values fall back to the default, entry 1 with "5 minutes". A number that
    // is not on offer selects nothing and is only shown: 7 appears as "7 minutes". A negative one
    // is shown as the minimum, so -3 gives "1 minute", still without selecting the entry of that
    // name.
    for (const Case &c : { Case{ "[General]\nrefreshMinutes=15\n", 2, "15 minutes" },
             Case{ "[General]\nrefreshMinutes=0\n", 1, "5 minutes" },
             Case{ "[General]\nrefreshMinutes=abc\n", 1, "5 minutes" },
             Case{ "[General]\nrefreshMinutes=@ByteArray(\\0\\x1)\n", 1, "5 minutes" },
             Case{ "[General]\nrefreshMinutes=7\n", -1, "7 minutes" },
             Case{ "[General]\nrefreshMinutes=-3\n", -1, "1 minute" } }) {
        SCOPED_TRACE(c.file);
        build(c.file);
        auto *picker = child<QComboBox>("refreshIntervalPicker");
        EXPECT_EQ(picker->currentIndex(), c.index);
        // With index -1 the combo box has no current text and shows its placeholder, so the text
        // is taken from there.
        EXPECT_EQ(picker->currentIndex() >= 0 ? picker->currentText() : picker->placeholderText(),
            QString::fromUtf8(c.shown));
        // Opening the tab changes neither the file nor the timer.
        EXPECT_FALSE(env->store->refreshInterval().has_value());
    }
}

TEST_F(GeneralFixture, DisplayTogglesOnlyStoreTheirValue)
{
    struct Case {
        const char *toggle;
        const char *key;
        // A pointer to the getter lets one loop read a different setting in each pass.
        bool (Preferences::*read)() const;
    };
    for (const Case &c : { Case{ "showInTaskbarToggle", "showInTaskbar", &Preferences::showInTaskbar },
             Case{ "showAccountEmailsToggle", "showAccountEmails", &Preferences::showAccountEmails },
             Case{ "rankingPrivacyToggle", "rankingPrivate", &Preferences::rankingPrivate } }) {
        SCOPED_TRACE(c.key);
        build();
        auto *toggle = child<SettingsToggle>(c.toggle);
        // The starting state is read and not assumed, since the defaults differ: ranking privacy
        // starts on, the other two off.
        const bool before = toggle->isChecked();
        // Created after build, so changes made while the tab opens are not counted.
        QSignalSpy changes(&preferences(), &Preferences::changed);
        toggle->click();
        ASSERT_EQ(changes.count(), 1);
        EXPECT_EQ(changes.at(0).at(0).toString(), QString::fromUtf8(c.key));
        EXPECT_EQ((preferences().*c.read)(), !before);
        // A temporary Preferences on the same path reads the value anew, as the next start would.
        EXPECT_EQ((Preferences(env->preferencesPath).*c.read)(), !before);
        EXPECT_EQ(autostart.registers + autostart.unregisters, 0);
        EXPECT_FALSE(env->store->refreshInterval().has_value());
    }
}

TEST_F(GeneralFixture, StartAtLoginFollowsTheAutostart)
{
    // shownAfter is expected of both the toggle and the autostart, since the two must agree even
    // after a failure. An empty note means that the label is hidden.
    struct Case {
        const char *name;
        bool enabledBefore;
        bool failRegister;
        bool failUnregister;
        bool shownAfter;
        bool storedAfter;
        const char *note;
    };
    for (const Case &c : {
             Case{ "turning on registers", false, false, false, true, true, "" },
             Case{ "a failed registration leaves it off", false, true, false, false, false,
                 "Not saved: the autostart entry cannot be written." },
             Case{ "turning off unregisters", true, false, false, false, false, "" },
             Case{ "a failed removal leaves it on", true, false, true, true, true,
                 "Not saved: the autostart entry cannot be removed." },
         }) {
        SCOPED_TRACE(c.name);
        // The fake is a member and lives through all passes, so its counters and failure flags are
        // reset here. The state is set before build, because the toggle must show it as soon as
        // the tab opens.
        autostart = FakeAutostart();
        autostart.enabled = c.enabledBefore;
        autostart.failRegister = c.failRegister;
        autostart.failUnregister = c.failUnregister;
        build();
        auto *toggle = child<SettingsToggle>("startAtLoginToggle");
        ASSERT_EQ(toggle->isChecked(), c.enabledBefore);
        // Taken just before the click, so the windows that are already open do not count as a
        // message box.
        const int windows = topLevelWindows();
        toggle->click();
        EXPECT_EQ(toggle->isChecked(), c.shownAfter);
        EXPECT_EQ(autostart.enabled, c.shownAfter);
        EXPECT_EQ(preferences().startAtLogin(), c.storedAfter);
        EXPECT_EQ(topLevelWindows(), windows) << "no message box";
        auto *note = child<QLabel>("startAtLoginWriteFailure");
        EXPECT_EQ(note->isVisible() ? note->text() : QString(), QString::fromUtf8(c.note))
            << "a word beside the toggle";
        // The write-back runs the handler once more, and no further.
        EXPECT_LE(autostart.registers + autostart.unregisters, 2);
    }
}

TEST_F(GeneralFixture, ShowingTheTabReadsTheRealLoginState)
{
    build();
    auto *toggle = child<SettingsToggle>("startAtLoginToggle");
    ASSERT_FALSE(toggle->isChecked());
    // Changed elsewhere (the desktop's own autostart settings) while the window was hidden.
    view->hide();
    // Changed while the view is hidden, because the state is read again when the view is shown.
    // Calling show on a visible widget sends no show event.
    autostart.enabled = true;
    view->show();
    EXPECT_TRUE(toggle->isChecked());
    // The stored preference follows the autostart too, so the file does not go on claiming the old
    // state.
    EXPECT_TRUE(preferences().startAtLogin());
    view->hide();
    autostart.enabled = false;
    view->show();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(preferences().startAtLogin());
    // Catching up with the desktop must not write back to it: setting the toggle from the state
    // may not register or unregister anything.
    EXPECT_EQ(autostart.registers + autostart.unregisters, 0);
}

} // namespace

// The theme picker offers the three choices, stores the one taken and reads it back; anything else stored is warm.
TEST_F(GeneralFixture, ThemeIsStoredAsChosenAndReadBack)
{
    // A name that matches no theme must select the warm one instead of leaving the picker empty.
    build(QByteArray("[General]\nappearance=sepia\n"));
    auto *picker = child<QComboBox>("themePicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->currentText(), QStringLiteral("Tokavane Warm"));
    QStringList choices;
    for (int i = 0; i < picker->count(); ++i)
        choices << picker->itemText(i);
    EXPECT_EQ(choices,
        (QStringList{ QStringLiteral("Tokavane Warm"), QStringLiteral("Tokavane Warm Dark"),
            QStringLiteral("Follow the Desktop") }));
    // Index 2 is the third entry of the list just checked, "Follow the Desktop".
    picker->setCurrentIndex(2);
    EXPECT_EQ(preferences().appearance(), Appearance::followDesktop);
    build(QByteArray());
    // The picker is looked up again because build made a new view, and the old pointer belongs to
    // the previous one.
    EXPECT_EQ(child<QComboBox>("themePicker")->currentText(), QStringLiteral("Follow the Desktop"));
}

TEST_F(GeneralFixture, TrayShowsIsStoredAsChosenAndReadBack)
{
    // An unknown stored word selects the first entry, which is where the key press below starts
    // from.
    build(QByteArray("[General]\ntrayShows=nonsense\n"));
    auto *picker = child<QComboBox>("trayShowsPicker");
    EXPECT_EQ(picker->currentText(), QStringLiteral("The 5-hour windows"));
    picker->setFocus();
    // Down moves one entry on from "The 5-hour windows". The choice takes the combo box's keyboard
    // path here, while the theme test sets the index from code.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(picker->currentText(), QStringLiteral("The window nearest its limit"));
    EXPECT_EQ(preferences().trayShows(), TrayShows::nearestLimit);
    // Builds the tab once more, so the text below has to come from the stored choice and not from
    // the picker that was operated.
    build(QByteArray());
    EXPECT_EQ(child<QComboBox>("trayShowsPicker")->currentText(), QStringLiteral("The window nearest its limit"));
}
