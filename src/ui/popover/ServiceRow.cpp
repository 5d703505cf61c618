// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServiceRow.h"

#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tokavane
{

namespace
{

    // Turns a provider's state into the texts and the colour of one Services row. fromState()
    // copies the labels and asks quotaNote() for a sentence only if the state holds a quota
    // failure; otherwise the note stays empty. quotaNote() chooses its wording by the failure's
    // reason, shortening searched paths and the tool's message with the two helpers here. The
    // announced services are fixed rows with no state behind them.
    QString abbreviated(const QString &path, const QString &home)
    {
        // The slash after the home folder keeps siblings apart: with home "/home/u", "/home/u/bin"
        // becomes "~/bin" while "/home/u2/bin" stays whole. An empty home or "/" shortens nothing.
        if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
            return QLatin1Char('~') + path.mid(home.size());
        return path;
    }

    /// The tool's own words, as one short line of plain text.
    QString toolWords(const QString &message)
    {
        // Line breaks and runs of blanks become single spaces and the ends are trimmed, so a
        // message of blanks alone comes out empty and callers fall back to their sentence without
        // a quotation.
        QString line = message.simplified();
        constexpr qsizetype limit = 160;
        // The ellipsis counts towards the limit: 200 characters are cut to 159 plus the ellipsis,
        // 160 in all.
        if (line.size() > limit)
            line = line.left(limit - 1) + QChar(0x2026);
        return line;
    }

} // namespace

ServiceRow ServiceRow::fromState(const ProviderState &state, const QString &home)
{
    // The values are matched to the fields by position, so their order must follow the declaration
    // of ServiceRow.
    return ServiceRow{ providerName(state.provider), providerSymbol(state.provider), state.detail,
        healthLabel(state.health), healthColor(state.health),
        state.quotaFailure ? quotaNote(*state.quotaFailure, home) : QString() };
}

ServiceRow ServiceRow::fromState(const ProviderState &state)
{
    return fromState(state, QDir::homePath());
}

QString ServiceRow::quotaNote(const QuotaFailure &failure, const QString &home)
{
    // Each reason but noAnswer returns from within the switch; noAnswer breaks out to the general
    // sentences at the end.
    switch (failure.reason) {
    case QuotaFailure::Reason::notFound: {
        // Folders for the usual file name, whole paths for a hand-named one.
        QStringList places;
        for (const QString &path : failure.searched) {
            const QFileInfo info(path);
            // "/usr/bin/codex" is listed as "/usr/bin", but "/opt/codex-test" in full, since its
            // folder alone would hide which name was tried.
            const QString place = abbreviated(info.fileName() == QLatin1String("codex") ? info.path() : path, home);
            // A folder searched twice is listed once, at its first position, so the search order
            // survives.
            if (!places.contains(place))
                places << place;
        }
        if (places.isEmpty()) {
            return QCoreApplication::translate("tokavane::ServiceRow",
                "No live quota: the codex CLI was not found. Name it in Settings \u2192 Accounts.");
        }
        // The usual places come first; a long PATH is summed up rather than filling the card.
        constexpr qsizetype shown = 5;
        // The margin of one avoids summing up a single place: six are all listed, while seven
        // become five "and 2 more places".
        if (places.size() > shown + 1) {
            // Counted before the list is cut, as the cut loses the total.
            const int more = int(places.size() - shown);
            places.resize(shown);
            // translate() fills in %n from the count and leaves %1 for the joined places.
            return QCoreApplication::translate("tokavane::ServiceRow",
                "No live quota: the codex CLI was not found (looked in %1 and %n more places). Name it in Settings "
                "\u2192 Accounts.",
                nullptr, more)
                .arg(places.join(QStringLiteral(", ")));
        }
        return QCoreApplication::translate("tokavane::ServiceRow",
            "No live quota: the codex CLI was not found (looked in %1). Name it in Settings \u2192 Accounts.")
            .arg(places.join(QStringLiteral(", ")));
    }
    case QuotaFailure::Reason::notLoggedIn: {
        if (const QString words = toolWords(failure.message); !words.isEmpty()) {
            return QCoreApplication::translate("tokavane::ServiceRow",
                "No live quota: the codex CLI is not logged in (\u201C%1\u201D). Run \u201C"
                "codex login\u201D, then "
                "refresh.")
                .arg(words);
        }
        return QCoreApplication::translate("tokavane::ServiceRow",
            "No live quota: the codex CLI is not logged in. Run \u201C"
            "codex login\u201D, then refresh.");
    }
    case QuotaFailure::Reason::timedOut:
        return QCoreApplication::translate(
            "tokavane::ServiceRow", "No live quota: the codex CLI did not answer in time.");
    case QuotaFailure::Reason::noAnswer:
        break;
    }
    // A message made only of blanks counts as none, which avoids an empty pair of brackets.
    if (const QString words = toolWords(failure.message); !words.isEmpty()) {
        return QCoreApplication::translate("tokavane::ServiceRow", "No live quota: the codex CLI gave no answer (%1).")
            .arg(words);
    }
    return QCoreApplication::translate("tokavane::ServiceRow", "No live quota: the codex CLI gave no answer.");
}

std::vector<ServiceRow> ServiceRow::announced()
{
    // The platform's secondary text colour is the palette's muted ink.
    const QColor secondary = TokavaneTheme::muted();
    // The note is not given and so stays empty, which makes these rows draw without a note line.
    return {
        ServiceRow{ QStringLiteral("Gemini"), QStringLiteral("diamond"),
            QCoreApplication::translate("tokavane::ServiceRow", "CLI support staged"),
            QCoreApplication::translate("tokavane::ServiceRow", "Coming Soon"), secondary },
        ServiceRow{ QStringLiteral("Windsurf"), QStringLiteral("wind"),
            QCoreApplication::translate("tokavane::ServiceRow", "Credential boundary staged"),
            QCoreApplication::translate("tokavane::ServiceRow", "Coming Soon"), secondary },
    };
}

} // namespace tokavane
