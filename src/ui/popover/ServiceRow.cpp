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

    // Turns service states into the plain texts and colours of a row, without creating widgets.
    // fromState() copies the display values and asks quotaNote() for an explanation only when the
    // state carries a quota failure. quotaNote() picks a sentence by the failure's reason and adds
    // the searched places or the tool's message, both shortened by the helpers here. announced()
    // supplies fixed rows that depend on no state.
    QString abbreviated(const QString &path, const QString &home)
    {
        // The slash after `home` keeps sibling folders apart: with home "/home/ann",
        // "/home/ann/bin" becomes "~/bin" but "/home/anna/bin" stays whole. An empty home is ruled
        // out because it would match every absolute path.
        if (!home.isEmpty() && home != QLatin1String("/") && (path == home || path.startsWith(home + QLatin1Char('/'))))
            return QLatin1Char('~') + path.mid(home.size());
        return path;
    }

    /// The tool's own words, as one short line of plain text.
    QString toolWords(const QString &message)
    {
        // Line breaks and runs of spaces become single spaces, so a message of blanks alone ends
        // up empty and the callers leave out its brackets.
        QString line = message.simplified();
        constexpr qsizetype limit = 160;
        // The ellipsis counts towards the limit: 200 characters become 159 plus the ellipsis,
        // while exactly 160 stay untouched.
        if (line.size() > limit)
            line = line.left(limit - 1) + QChar(0x2026);
        return line;
    }

} // namespace

ServiceRow ServiceRow::fromState(const ProviderState &state, const QString &home)
{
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
    switch (failure.reason) {
    case QuotaFailure::Reason::notFound: {
        // Folders for the usual file name, whole paths for a hand-named one.
        QStringList places;
        for (const QString &path : failure.searched) {
            const QFileInfo info(path);
            // "/usr/bin/codex" is listed as "/usr/bin", but "/opt/my-codex" in full, since its
            // folder alone would not show which name was tried.
            const QString place = abbreviated(info.fileName() == QLatin1String("codex") ? info.path() : path, home);
            // Checked after shortening, as different paths can end in the same text; the search
            // order is kept.
            if (!places.contains(place))
                places << place;
        }
        QString text
            = QCoreApplication::translate("tokavane::ServiceRow", "No live quota: the codex CLI was not found");
        if (!places.isEmpty())
            text += QCoreApplication::translate("tokavane::ServiceRow", " (looked in ")
                + places.join(QStringLiteral(", ")) + QLatin1Char(')');
        return text + QCoreApplication::translate("tokavane::ServiceRow", ". Name it in Settings \u2192 Accounts.");
    }
    case QuotaFailure::Reason::notLoggedIn: {
        QString text
            = QCoreApplication::translate("tokavane::ServiceRow", "No live quota: the codex CLI is not logged in");
        if (const QString words = toolWords(failure.message); !words.isEmpty())
            text += QStringLiteral(" (\u201C") + words + QStringLiteral("\u201D)");
        return text
            + QCoreApplication::translate("tokavane::ServiceRow", ". Run \u201Ccodex login\u201D, then refresh.");
    }
    case QuotaFailure::Reason::timedOut:
        return QCoreApplication::translate(
            "tokavane::ServiceRow", "No live quota: the codex CLI did not answer in time.");
    // Leaves the switch for the general sentence below.
    case QuotaFailure::Reason::noAnswer:
        break;
    }
    QString text = QCoreApplication::translate("tokavane::ServiceRow", "No live quota: the codex CLI gave no answer");
    if (const QString words = toolWords(failure.message); !words.isEmpty())
        text += QStringLiteral(" (") + words + QLatin1Char(')');
    return text + QLatin1Char('.');
}

std::vector<ServiceRow> ServiceRow::announced()
{
    // The platform's secondary text colour is the palette's muted ink.
    const QColor secondary = TokavaneTheme::muted();
    // `note` is left out of both rows and takes its empty default.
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
