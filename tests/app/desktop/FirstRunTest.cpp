// SPDX-License-Identifier: GPL-3.0-or-later
// A new user's first run, done as a person does it: run by run-under-xvfb.sh on a private X display and session bus,
// with trayer as the tray host. The program starts with an empty home folder that holds only a small Claude log; the
// test reads and presses its controls through the accessibility bus (a11y-user.py), types into the folder dialog
// with xdotool, and looks for the figures a person would read. It needs nothing of the program but what it ships.
#include "DesktopHarness.h"

#include <QDir>

#include <gtest/gtest.h>

#include <optional>

namespace
{

using namespace tokavane::test::desktop;

const TestHome firstRun(QStringLiteral("first-run"));

/// Another folder a user might choose instead, with a log of its own.
QString otherDir()
{
    return firstRun.root() + QStringLiteral("/other");
}

const QString pickerTitle = QStringLiteral("Choose your home folder to read Claude and Codex usage metadata.");

/// In the open folder dialog, types `folder` into its name field and presses Return, as a person would; without a
/// folder, presses "Choose" on the folder the dialog opened in.
void chooseInDialog(const std::optional<QString> &folder, QRect *dialogRect = nullptr)
{
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), pickerTitle, QStringLiteral("--role"), QStringLiteral("dialog") }, dialogRect));
    if (dialogRect)
        screenshot(QStringLiteral("first-run-folder-dialog.png"), *dialogRect, 8);
    if (folder) {
        ASSERT_TRUE(user({ QStringLiteral("focus"), QStringLiteral("Directory:"), QStringLiteral("--role"),
            QStringLiteral("text") }));
        ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), *folder }));
        ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    } else {
        ASSERT_TRUE(
            user({ QStringLiteral("press"), QStringLiteral("Choose"), QStringLiteral("--within"), pickerTitle }));
    }
    ASSERT_TRUE(user({ QStringLiteral("gone"), pickerTitle }));
}

class FirstRun : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(firstRun.create());
        ASSERT_TRUE(QDir().mkpath(otherDir()));
        ASSERT_TRUE(writeClaudeLog(firstRun.home() + QStringLiteral("/.claude/projects"), 1200, 300));
        ASSERT_TRUE(writeClaudeLog(otherDir() + QStringLiteral("/.claude/projects"), 4000, 200));

        ASSERT_TRUE(desktop.start(shippedProgram(), firstRun.environment()));
    }

    static void TearDownTestSuite() { desktop.stop(); }

    void SetUp() override { ASSERT_EQ(desktop.program().state(), QProcess::Running); }

    /// Opens the popover the way a user's own shortcut would (`tokavane --toggle`) and waits for the Overview.
    static QRect openPopover()
    {
        QRect popover;
        EXPECT_TRUE(run(shippedProgram(), { QStringLiteral("--toggle") }, { .environment = firstRun.environment() }));
        EXPECT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
        EXPECT_TRUE(user(
            { QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"), QStringLiteral("filler") },
            &popover));
        return popover;
    }

    static inline AccessibleDesktop desktop;
};

TEST_F(FirstRun, allowAccessOnTheOverviewThenChooseTheHomeFolder)
{
    const QRect popover = openPopover();
    EXPECT_EQ(popover.size(), QSize(420, 680));
    // Nothing is known yet: no figure pretends to be a measurement.
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Home folder access required"),
        QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("\u2014"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("No usage read yet") }));
    screenshot(QStringLiteral("first-run-overview.png"), popover, 8);

    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Allow Access") }));
    QRect dialog;
    // The dialog opens in the home folder, which is the one to choose.
    chooseInDialog(std::nullopt, &dialog);

    // 1,200 + 300 tokens as the card's 30-day figure, and the invitation has gone. The popover stayed open through
    // the dialog.
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("1.5K"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Allow Access") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    screenshot(QStringLiteral("first-run-figure.png"), popover, 8);
}

// After the first case: the folder is granted.
TEST_F(FirstRun, settingsShowTheGrantedFolderAndChangeIt)
{
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    QRect settings;
    ASSERT_TRUE(openSettings(&settings, QStringLiteral("Accounts")));
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), firstRun.home(), QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Allowed") }));
    screenshot(QStringLiteral("first-run-settings-folder.png"), settings, 8);
    // The window carries the program's icon for the taskbar and the window switcher.
    QString windows;
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Tokavane Settings$") },
        { .output = &windows }));
    QString icon;
    ASSERT_TRUE(run(QStringLiteral("xprop"),
        { QStringLiteral("-id"), windows.split(QLatin1Char('\n')).constFirst(), QStringLiteral("_NET_WM_ICON") },
        { .output = &icon }));
    EXPECT_TRUE(icon.startsWith(QStringLiteral("_NET_WM_ICON(CARDINAL)"))) << qPrintable(icon.left(80));

    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Change Folder") }));
    chooseInDialog(otherDir());
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), otherDir(), QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));

    // The other folder's log: 4,000 + 200 tokens.
    openPopover();
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("4.2K"), QStringLiteral("--within"), QStringLiteral("Claude") }));
}

// After the previous case: the other folder's 4,200 tokens, written ten minutes before the start, are in a 5-hour
// window that still runs. Measured against a budget of 8,400 chosen and typed in Settings with the pointer and the
// keyboard, the Claude card reads 50%, estimated of that budget.
TEST_F(FirstRun, claudesWindowAgainstABudgetTypedInSettings)
{
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    QRect settings;
    ASSERT_TRUE(openSettings(&settings, QStringLiteral("Accounts")));
    // The Claude Window section is below the fold: scroll the page down with the wheel.
    ASSERT_TRUE(xdotool({ QStringLiteral("mousemove"), QString::number(settings.center().x()),
        QString::number(settings.center().y()) }));
    ASSERT_TRUE(xdotool({ QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("30"),
        QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("5") }));
    // A combo box is named by the choice it shows.
    QRect picker;
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Your largest past window"), QStringLiteral("--role"),
                         QStringLiteral("combo box") },
        &picker));
    ASSERT_TRUE(settings.contains(picker.center())) << picker.x() << "," << picker.y();
    ASSERT_TRUE(clickAt(picker.center()));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Down") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("A token budget"), QStringLiteral("--role"),
        QStringLiteral("combo box") }));
    QRect field;
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("Token budget"), QStringLiteral("--role"), QStringLiteral("text") },
        &field));
    ASSERT_TRUE(clickAt(field.center()));
    ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("8400") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    screenshot(QStringLiteral("first-run-settings-budget.png"), settings, 8);

    const QRect popover = openPopover();
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("50%"), QStringLiteral("--within"), QStringLiteral("Claude") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("est. of your budget (8.4K)"), QStringLiteral("--within"),
        QStringLiteral("Claude") }));
    screenshot(QStringLiteral("first-run-claude-window.png"), popover, 8);
}

// The popover is open after the previous case.
TEST_F(FirstRun, escapeClosesThePopover)
{
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("Usage Overview") }));
    EXPECT_EQ(desktop.program().state(), QProcess::Running);
}

// After the cases before, the popover closed. No codex is installed where Tokavane looks, until the user names one
// in the settings.
TEST_F(FirstRun, settingsNameTheCodexExecutableAndTheQuotaArrives)
{
    openPopover();
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Connect Services") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Unavailable"), QStringLiteral("--within"),
        QStringLiteral("Codex") }));
    QRect settings;
    ASSERT_TRUE(openSettings(&settings, QStringLiteral("Accounts")));
    ASSERT_TRUE(user({ QStringLiteral("focus"), QStringLiteral("Codex executable"), QStringLiteral("--role"),
        QStringLiteral("text") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), fakeCodex() }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Used for the live Codex quota.") }));
    screenshot(QStringLiteral("first-run-settings-codex.png"), settings, 8);

    // The refresh that followed found it: the Services tab shows Codex connected.
    openPopover();
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Connect Services") }));
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("Connected"), QStringLiteral("--within"), QStringLiteral("Codex") }));
}

} // namespace
