// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ProviderMerge.h"

#include "core/RecordedLimits.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tokavane::ProviderMerge
{

ProviderState initialState(Provider provider, Instant now, const Calendar &calendar)
{
    ProviderState state;
    state.provider = provider;
    state.summary = UsageSummary({}, now, calendar);
    state.health = SourceHealth::unavailable;
    state.detail = QCoreApplication::translate("tokavane::ProviderMerge", waitingDetail);
    state.updatedAt = distantPast;
    return state;
}

namespace
{

    // Looks for tokens rather than for a summary, because a summary of nothing but zeros must not
    // count as local history.
    bool hasTokensWithinYear(const UsageSummary &summary)
    {
        const auto days = summary.series(365);
        return std::any_of(days.begin(), days.end(), [](const DailyUsage &d) { return d.tokens >= 1; });
    }

} // namespace

QString homeRelative(const QString &path, const QString &home)
{
    if (path == home)
        return QStringLiteral("~");
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

QString toolFolderText(Provider provider, const std::vector<std::filesystem::path> &roots, const QString &home)
{
    if (roots.empty())
        return provider == Provider::claude ? QStringLiteral("~/.claude") : QStringLiteral("~/.codex");
    return homeRelative(QString::fromStdString(roots.front().parent_path().string()), home);
}

QString noUsageDetail(Provider provider, const QString &toolFolder, bool logsFound)
{
    const bool claude = provider == Provider::claude;
    const char *text = nullptr;
    if (logsFound) {
        text = claude ? QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "No Claude Code usage in the last year under %1")
                      : QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "No Codex usage in the last year under %1");
    } else {
        text = claude ? QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "No Claude Code logs under %1 yet")
                      : QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "No Codex logs under %1 yet");
    }
    return QCoreApplication::translate("tokavane::ProviderMerge", text).arg(toolFolder);
}

ProviderState merge(
    const ProviderUpdate &update, const std::optional<ProviderState> &previous, Instant now, const Calendar &calendar)
{
    ProviderState state;
    state.provider = update.provider;

    state.hasHistory = update.summary || (previous && previous->hasHistory);
    if (update.summary) {
        state.summary = *update.summary;
        state.window = update.window;
        state.models = update.models;
        state.aggregates = update.aggregates;
    } else if (previous) {
        state.summary = previous->summary;
        state.window = previous->window;
        state.models = previous->models;
        state.aggregates = previous->aggregates;
    } else {
        state.summary = UsageSummary({}, now, calendar);
    }

    if (update.quota)
        state.quota = update.quota;
    else if (previous)
        state.quota = previous->quota;

    state.isQuotaStale = update.quotaFailed && !update.quota && previous && previous->quota;
    if (update.quotaFailed && !update.quota)
        state.quotaFailure = update.quotaFailure;

    const bool historyHasTokens = hasTokensWithinYear(state.summary);
    const char *detail = unavailableDetail;
    if (state.isQuotaStale) {
        state.health = SourceHealth::stale;
        detail = staleDetail;
    } else if (update.quota) {
        state.health = SourceHealth::connected;
        detail = connectedDetail;
    } else if (update.historyPermissionRequired) {
        state.health = SourceHealth::permissionRequired;
        detail = permissionDetail;
    } else if (historyHasTokens && update.isPartialHistory) {
        state.health = SourceHealth::localOnly;
        detail = partialDetail;
    } else if (historyHasTokens) {
        state.health = SourceHealth::localOnly;
        detail = observedDetail;
    } else {
        state.health = SourceHealth::unavailable;
    }
    state.detail = QCoreApplication::translate("tokavane::ProviderMerge", detail);

    if (update.summary || update.quota)
        state.updatedAt = update.attemptedAt;
    else if (previous)
        state.updatedAt = previous->updatedAt;
    else
        state.updatedAt = distantPast;

    if (update.summary)
        state.isPartialHistory = update.isPartialHistory;
    else if (previous)
        state.isPartialHistory = previous->isPartialHistory;
    else
        state.isPartialHistory = false;

    return state;
}

namespace
{

    std::optional<QuotaWindow> withLength(std::optional<QuotaWindow> window, std::int64_t minutes)
    {
        if (window && !window->windowMinutes)
            window->windowMinutes = minutes;
        return window;
    }

} // namespace

RecordedQuota recordedQuota(const ClaudeLimits &limits, Instant now)
{
    RecordedQuota recorded;
    recorded.origin = QuotaOrigin::claudeCode;
    if (limits.answerWithoutLimitsAt && (!limits.hasFigures() || *limits.answerWithoutLimitsAt > limits.receivedAt)) {
        recorded.hasNoWindows = true;
        recorded.seenAt = limits.answerWithoutLimitsAt;
        return recorded;
    }
    if (!limits.hasFigures())
        return recorded;
    const auto fiveHour = withLength(limits.fiveHour, ClaudeStatusLine::fiveHourMinutes);
    const auto sevenDay = withLength(limits.sevenDay, ClaudeStatusLine::sevenDayMinutes);
    recorded.quota = RecordedLimits::currentSnapshot(Provider::claude, fiveHour, sevenDay, limits.receivedAt, now);
    recorded.nextChange = RecordedLimits::nextChange(fiveHour, sevenDay, limits.receivedAt, now);
    if (recorded.quota)
        recorded.seenAt = limits.receivedAt;
    return recorded;
}

RecordedQuota recordedQuota(const CodexLoggedLimits &limits, Instant now)
{
    RecordedQuota recorded;
    recorded.origin = QuotaOrigin::codexLog;
    recorded.quota = RecordedLimits::currentSnapshot(Provider::codex, limits.primary, limits.secondary, limits.at, now);
    recorded.nextChange = RecordedLimits::nextChange(limits.primary, limits.secondary, limits.at, now);
    if (recorded.quota)
        recorded.seenAt = limits.at;
    return recorded;
}

ProviderState withRecordedQuota(ProviderState state, const RecordedQuota &recorded)
{
    state.hasNoWindows = recorded.hasNoWindows;
    if (state.quota || !recorded.quota)
        return state;
    state.quota = recorded.quota;
    state.quotaOrigin = recorded.origin;
    state.quotaSeenAt = recorded.seenAt;
    if (recorded.origin == QuotaOrigin::claudeCode) {
        state.health = SourceHealth::connected;
        state.detail = QCoreApplication::translate("tokavane::ProviderMerge", claudeCodeDetail);
    }
    return state;
}

std::optional<int> combinedPercent(const std::vector<ProviderState> &states)
{
    std::optional<double> highest;
    for (const ProviderState &state : states) {
        if (!state.quota)
            continue;
        // Claude's week standing in once its 5-hour window has reset is no 5-hour figure.
        if (state.quotaOrigin == QuotaOrigin::claudeCode
            && state.quota->primary.windowMinutes != ClaudeStatusLine::fiveHourMinutes)
            continue;
        const double value = state.quota->primary.usedPercent;
        // A NaN has no place in an ordering, so the maximum is undefined and nothing is shown.
        if (std::isnan(value))
            return std::nullopt;
        if (!highest || value > *highest)
            highest = value;
    }
    if (!highest || !std::isfinite(*highest))
        return std::nullopt;
    const double rounded = std::round(*highest); // halves away from zero
    if (rounded < static_cast<double>(std::numeric_limits<int>::min())
        || rounded > static_cast<double>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(rounded);
}

} // namespace tokavane::ProviderMerge
