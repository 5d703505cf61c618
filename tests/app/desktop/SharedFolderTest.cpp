// SPDX-License-Identifier: GPL-3.0-or-later
// Sharing usage through a folder, done as a person does it: run by run-under-xvfb.sh on a private X display and
// session bus, with trayer as the tray host. A first run of the program in another home ("Bo's box") writes its
// files into a folder the test made, as a sync tool would have brought them. Then the program starts in the user's
// own home; the test opens the Ranking tab, reads that no folder is set up, presses "Submit My Ranking", reads what
// will be shared, presses on, types the folder into the folder dialog, and reads the other machine's entry in the
// ranking through the accessibility bus (a11y-user.py).
#include "DesktopHarness.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace
{

using namespace tokavane::test::desktop;

const QString pickerTitle = QStringLiteral("Choose a folder that your sync tool keeps in step across your machines.");

/// Whether Tokavane wrote a file below `folder`/tokavane.
bool holdsSharedFiles(const QString &folder)
{
    QDirIterator files(folder + QStringLiteral("/tokavane"), QDir::Files, QDirIterator::Subdirectories);
    return files.hasNext();
}

/// Bo's Claude log: one answer of `input` + `output` tokens ten minutes ago, under a message id of its own (records
/// of one id count once, whichever machine logged them).
::testing::AssertionResult writeOtherLog(const QString &projects, int input, int output)
{
    const QString folder = projects + QStringLiteral("/bo");
    QFile file(folder + QStringLiteral("/session.jsonl"));
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return ::testing::AssertionFailure() << "cannot write " << qPrintable(file.fileName());
    const QString when = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODateWithMs);
    file.write(
        QStringLiteral(R"({"type":"assistant","timestamp":"%1","requestId":"req-bo-1","message":{"id":"msg-bo-1",)"
                       R"("usage":{"input_tokens":%2,"output_tokens":%3}}})"
                       "\n")
            .arg(when)
            .arg(input)
            .arg(output)
            .toUtf8());
    return ::testing::AssertionSuccess();
}

/// Clicks what the accessibility bus names `text`, where it places it on the screen.
::testing::AssertionResult clickOn(const QString &text)
{
    QRect where;
    if (!user({ QStringLiteral("wait"), text }, &where))
        return ::testing::AssertionFailure() << "nothing named " << qPrintable(text);
    if (!clickAt(where.center()))
        return ::testing::AssertionFailure() << "could not click " << qPrintable(text);
    return ::testing::AssertionSuccess();
}

TEST(SharedFolder, turnedOnFromTheRankingTabShowsTheOtherMachine)
{
    const TestHome other(QStringLiteral("share-other"));
    const TestHome own(QStringLiteral("share-own"));
    ASSERT_TRUE(other.create());
    ASSERT_TRUE(own.create());
    const QString sync = workDir() + QStringLiteral("/sync");
    ASSERT_TRUE(QDir().mkpath(sync));

    // The other machine: 6,000 tokens of Claude, shared under its own names.
    ASSERT_TRUE(writeOtherLog(other.home() + QStringLiteral("/.claude/projects"), 5000, 1000));
    ASSERT_TRUE(other.writePreferences({ { QStringLiteral("homeFolderBookmark"), other.home().toUtf8() },
        { QStringLiteral("shareFolder"), sync }, { QStringLiteral("shareMachineName"), QStringLiteral("bo-box") },
        { QStringLiteral("sharePersonName"), QStringLiteral("Bo") }, { QStringLiteral("rankingPrivate"), false } }));
    {
        AccessibleDesktop first;
        ASSERT_TRUE(first.start(hookedProgram(), hookedEnvironment(other.environment())));
        ASSERT_TRUE(waitFor([&] { return holdsSharedFiles(sync); })) << "the other machine wrote nothing";
        first.stop();
    }

    // This machine: 1,500 tokens, and no folder yet.
    ASSERT_TRUE(writeClaudeLog(own.home() + QStringLiteral("/.claude/projects"), 1200, 300));
    ASSERT_TRUE(own.writePreferences({ { QStringLiteral("homeFolderBookmark"), own.home().toUtf8() },
        { QStringLiteral("shareMachineName"), QStringLiteral("ann-laptop") },
        { QStringLiteral("sharePersonName"), QStringLiteral("Ann") }, { QStringLiteral("rankingPrivate"), false } }));
    AccessibleDesktop desktop;
    ASSERT_TRUE(desktop.start(hookedProgram(), hookedEnvironment(own.environment())));
    ASSERT_TRUE(run(shippedProgram(), { QStringLiteral("--toggle") }, { .environment = own.environment() }));
    QRect popover;
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"), QStringLiteral("filler") },
            &popover));
    ASSERT_TRUE(clickOn(QStringLiteral("Ranking")));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("No ranking yet") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), QStringLiteral("bo-box") }));

    // Submit asks first, saying what is shared; then the folder is chosen in the dialog.
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Submit My Ranking") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Share your usage?"), QStringLiteral("--role"),
        QStringLiteral("label") }));
    screenshot(QStringLiteral("shared-folder-confirmation.png"), popover, 8);
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Choose Folder and Share") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), pickerTitle, QStringLiteral("--role"), QStringLiteral("dialog") }));
    ASSERT_TRUE(user(
        { QStringLiteral("focus"), QStringLiteral("Directory:"), QStringLiteral("--role"), QStringLiteral("text") }));
    ASSERT_TRUE(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), sync }));
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    ASSERT_TRUE(user({ QStringLiteral("gone"), pickerTitle }));

    // The other machine's entry, its person's name over it, and the user's own, marked.
    ASSERT_TRUE(user(
        { QStringLiteral("wait"), QStringLiteral("bo-box"), QStringLiteral("--within"), QStringLiteral("Ranking") }));
    ASSERT_TRUE(
        user({ QStringLiteral("wait"), QStringLiteral("Bo"), QStringLiteral("--within"), QStringLiteral("Ranking") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("ann-laptop (this machine)"), QStringLiteral("--within"),
        QStringLiteral("Ranking") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("#2 Ann (you): 1.5K tokens; ann-laptop 1.5K") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("#1 Bo: 6.0K tokens; bo-box 6.0K") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("You are #2 of 2") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Shared through ") + sync }));
    screenshot(QStringLiteral("shared-folder-ranking.png"), popover, 8);
    EXPECT_EQ(own.preference(QStringLiteral("shareFolder")).toString(), sync);
    EXPECT_TRUE(waitFor([&] {
        QDirIterator files(sync + QStringLiteral("/tokavane"), QDir::Files, QDirIterator::Subdirectories);
        int count = 0;
        while (files.hasNext()) {
            files.next();
            ++count;
        }
        return count > 1;
    })) << "this machine wrote no files of its own";
    desktop.stop();
}

} // namespace
