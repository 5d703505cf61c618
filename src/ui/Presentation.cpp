// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Presentation.h"

#include "ui/TokavaneTheme.h"

#include <QCoreApplication>

namespace tokavane
{

// Gives services and health verdicts their names, keys, symbols and colours, and decides which
// quota figures still count at a given time. Colours are read from TokavaneTheme on each call, so
// a stored one does not follow a later change of look. claudeWeekAlone builds on currentQuota, and
// both return pointers into the caller's ProviderState, which must outlive them with its quota
// unchanged.
QString providerName(Provider provider)
{
    const std::string_view name = displayName(provider);
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The match is exact, case included. It reverses providerName, whose result is not translated.
std::optional<Provider> providerNamed(const QString &name)
{
    for (const Provider provider : allProviders) {
        if (providerName(provider) == name)
            return provider;
    }
    return std::nullopt;
}

QString providerKey(Provider provider)
{
    const std::string_view key = keyOf(provider);
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

QString providerSymbol(Provider provider)
{
    return provider == Provider::claude ? QStringLiteral("sparkles")
                                        : QStringLiteral("chevron.left.forwardslash.chevron.right");
}

QColor providerColor(Provider provider)
{
    return provider == Provider::claude ? TokavaneTheme::claude() : TokavaneTheme::codex();
}

// translate() reads up to a terminating null, so the view from keyOf must end where its string
// does.
QString healthLabel(SourceHealth health)
{
    // The raw values are the English labels, marked for translation where they are defined.
    return QCoreApplication::translate("tokavane::SourceHealth", keyOf(health).data());
}

QColor healthColor(SourceHealth health)
{
    switch (health) {
    case SourceHealth::connected:
        return TokavaneTheme::success();
    case SourceHealth::localOnly:
    case SourceHealth::stale:
        return TokavaneTheme::claude();
    case SourceHealth::permissionRequired:
        return TokavaneTheme::warning();
    case SourceHealth::unavailable:
        break;
    }
    return TokavaneTheme::muted();
}

const QuotaSnapshot *currentQuota(const ProviderState &state, Instant now)
{
    if (!state.quota)
        return nullptr;
    // Only recorded figures expire, and they do so at the very instant of the reset; without a
    // reset time they stay current.
    if (state.quotaOrigin != QuotaOrigin::live && state.quota->primary.resetsAt
        && *state.quota->primary.resetsAt <= now)
        return nullptr;
    return &*state.quota;
}

const QuotaWindow *claudeWeekAlone(const ProviderState &state, Instant now)
{
    const QuotaSnapshot *quota = currentQuota(state, now);
    // 300 minutes is the 5-hour window. A primary window of unknown length gives nothing either,
    // since it cannot be told to be the week.
    if (state.provider != Provider::claude || !quota || !quota->primary.windowMinutes
        || *quota->primary.windowMinutes == 300)
        return nullptr;
    return &quota->primary;
}

} // namespace tokavane
