// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ShareTexts.h"

#include <QCoreApplication>
#include <QDir>

namespace tokavane::ShareTexts
{

// Builds the translated sentences that tell the user what sharing through a folder writes, where
// it goes and how to stop it. sharedItems holds the list itself, and sharedList puts the same
// items into one text. Apart from the choice on project names the wording is fixed and not derived
// from what is written, so a change to the shared data has to be matched here by hand.
QStringList sharedItems(bool projectNames)
{
    return {
        QCoreApplication::translate("tokavane::ShareTexts",
            "For each answer logged on this machine: its service and model, the quarter-hour it came in, and its "
            "tokens by kind (input, output, cache writes, cache reads)"),
        QCoreApplication::translate("tokavane::ShareTexts",
            "A hash of each answer's log key (not its content), so that logs found on two machines count once"),
        QCoreApplication::translate(
            "tokavane::ShareTexts", "Claude's 5-hour and weekly windows and limits, with when they were seen"),
        QCoreApplication::translate("tokavane::ShareTexts", "The Codex quota, with when it was seen"),
        QCoreApplication::translate("tokavane::ShareTexts",
            "This machine's name, your name (none while Ranking Privacy is on), and when the files were written"),
        projectNames ? QCoreApplication::translate(
            "tokavane::ShareTexts", "The names of the project folders the tokens were spent in")
                     : QCoreApplication::translate(
                         "tokavane::ShareTexts", "No project names (tick \"Share project names\" to add them)"),
        QCoreApplication::translate(
            "tokavane::ShareTexts", "Never log text, prompts, answers, session ids or file paths"),
    };
}

QString sharedList(bool projectNames)
{
    // The bullets are added here and not in sharedItems, so callers of that get the bare
    // sentences.
    QStringList lines;
    for (const QString &item : sharedItems(projectNames))
        lines << QStringLiteral("\u2022 ") + item;
    // The line break goes between the items only, so the text does not end with an empty line.
    return lines.join(u'\n');
}

QString where(const QString &folder)
{
    if (folder.isEmpty())
        return QCoreApplication::translate("tokavane::ShareTexts",
            "Written into a folder you choose, one that your sync tool (Syncthing, Nextcloud, a network "
            "share...) keeps in step across your machines. Tokavane itself sends nothing over the network.");
    // cleanPath drops a trailing or doubled slash before the subfolder is added, so
    // "/home/me/Sync/" is shown as "/home/me/Sync/tokavane". The separators are converted last,
    // because cleanPath itself gives forward slashes.
    return QCoreApplication::translate("tokavane::ShareTexts",
        "Written into %1, which your sync tool keeps in step across your machines. Tokavane itself sends nothing "
        "over the network.")
        .arg(QDir::toNativeSeparators(QDir::cleanPath(folder) + QStringLiteral("/tokavane")));
}

QString howToStop()
{
    // The sentence quotes the setting and its page by name, so renaming either one means changing
    // this text too.
    return QCoreApplication::translate("tokavane::ShareTexts",
        "To stop, turn off \"Share usage through a folder\" in Settings \u2192 Accounts. What was written "
        "already stays in the folder until you delete it.");
}

} // namespace tokavane::ShareTexts
