// SPDX-License-Identifier: GPL-3.0-or-later
// A log folder a user added by hand in an earlier run, removed again as a person does it: run by run-under-xvfb.sh
// on a private X display and session bus, with trayer as the tray host. The test clicks the tray icon with xdotool,
// presses Settings, Accounts and the folder's Remove button through the accessibility bus (a11y-user.py), and reads
// the preferences file the program left. The program is tokavane_desktop_app, for where its icon is (TestHooks.h).
#include "DesktopHarness.h"

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

TEST(LogFolderRemove, theRemoveButtonInSettingsDropsTheFolderFromTheListAndThePreferences)
{
    const TestHome home(QStringLiteral("log-folder-remove"));
    ASSERT_TRUE(home.create());
    // Outside the home folder, where no tool keeps its logs by default.
    const QString added = home.root() + QStringLiteral("/elsewhere/projects");
    ASSERT_TRUE(writeClaudeLog(added, 700, 70));
    // As an earlier run left it: the home folder granted and one folder added.
    ASSERT_TRUE(home.writePreferences({ { QStringLiteral("homeFolderBookmark"), home.home().toUtf8() },
        { QStringLiteral("claudeLogFolders"), QStringList{ added } } }));
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.start(hookedProgram(), hookedEnvironment(home.environment())));

    // The popover from the tray icon, once the tray shows it, and Settings from there.
    const QRect icon = waitForDockedIcon();
    ASSERT_TRUE(icon.isValid()) << "the docked icon was never drawn";
    ASSERT_TRUE(clickAt(icon.center()));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    QRect settings;
    ASSERT_TRUE(openSettings(&settings, QStringLiteral("Accounts")));

    const QString window = QStringLiteral("Tokavane Settings");
    const QString remove = QStringLiteral("Remove %1").arg(added);
    ASSERT_TRUE(user({ QStringLiteral("wait"), added, QStringLiteral("--within"), window }));
    // The Log Folders section is below the fold: the wheel scrolls the page, a notch at a time, until the folder's
    // row and the button below it are in the window. The pointer rests in the page's margin, where no control takes
    // the wheel for itself.
    ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QString::number(settings.left() + 30),
        QString::number(settings.center().y()) }));
    ASSERT_TRUE(waitFor([&] {
        QRect button;
        if (!user({ QStringLiteral("wait"), remove, QStringLiteral("--within"), window, QStringLiteral("--role"),
                      QStringLiteral("push button") },
                &button))
            return false;
        if (settings.contains(button.adjusted(0, 0, 0, 60)))
            return true;
        xdotool({ QStringLiteral("click"), QStringLiteral("5") });
        return false;
    })) << "the folder's row never came into view";
    screenshot(QStringLiteral("log-folder-before-remove.png"), settings, 8);

    ASSERT_TRUE(user({ QStringLiteral("press"), remove, QStringLiteral("--within"), window }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), remove, QStringLiteral("--within"), window }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), added, QStringLiteral("--within"), window }));
    screenshot(QStringLiteral("log-folder-after-remove.png"), settings, 8);

    const QStringList stored = home.preference(QStringLiteral("claudeLogFolders")).toStringList();
    EXPECT_TRUE(stored.isEmpty()) << qPrintable(stored.join(QLatin1Char(' ')));
    EXPECT_EQ(home.preference(QStringLiteral("homeFolder")).toString().toStdString(), home.home().toStdString())
        << "the rest of the preferences went with it (the grant under its present key)";
}

} // namespace
