// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageAlertPolicy.h"

#include "core/ClaudeLimits.h"
#include "store/EstimatedWindow.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"

#include <cmath>

namespace tokavane
{

// Turns each refresh of the store into at most one due alert per service state. The settings are
// copied from the preferences, a watched window is chosen from the state, what is left of it is
// compared with the threshold, and the result is checked against the last window delivered for
// that service. Choosing and comparing are stateless; the only memory is m_delivered, which
// evaluate() reads and delivered() fills.
UsageAlertSettings UsageAlertSettings::from(const Preferences &preferences)
{
    UsageAlertSettings settings;
    settings.enabled = preferences.notificationsEnabled();
    settings.thresholds[std::size_t(Provider::claude)] = preferences.claudeThreshold();
    settings.thresholds[std::size_t(Provider::codex)] = preferences.codexThreshold();
    settings.claudeReference = preferences.claudeWindowReference();
    settings.claudeBudget = preferences.claudeWindowBudget();
    return settings;
}

UsageAlertPolicy::UsageAlertPolicy(const UsageStore *store, QObject *parent)
    : QObject(parent)
{
    if (store) {
        // The preferences are read again at each signal, so a changed threshold counts from the
        // next refresh on.
        connect(store, &UsageStore::statesChanged, this,
            [this, store] { evaluate(store->states(), UsageAlertSettings::from(store->preferences())); });
    }
}

UsageAlertPolicy::~UsageAlertPolicy() = default;

std::optional<WatchedWindow> UsageAlertPolicy::watchedWindow(
    const ProviderState &state, const UsageAlertSettings &settings)
{
    if (state.provider == Provider::claude) {
        // Claude Code's own figures: the real 5-hour share while that window runs, named by its reset.
        if (state.quota && state.quotaOrigin == QuotaOrigin::claudeCode) {
            const QuotaWindow &window = state.quota->primary;
            // Claude Code's figures for a window of another length end the search here: the
            // estimate below is not tried in their place.
            if (window.windowMinutes != ClaudeStatusLine::fiveHourMinutes)
                return std::nullopt;
            return WatchedWindow{ window.usedPercent, window.resetsAt, std::nullopt };
        }
        if (state.health != SourceHealth::localOnly)
            return std::nullopt;
        // As the latest scan saw it: the window is named by its reset, so a later look adds nothing.
        const auto reading
            = EstimatedWindow::of(state, settings.claudeReference, settings.claudeBudget, state.updatedAt);
        if (!reading || !reading->current || !reading->reference || !reading->percent)
            return std::nullopt;
        return WatchedWindow{ *reading->percent, reading->current->window.resetsAt, reading->reference->kind };
    }
    if (state.provider != Provider::codex)
        return std::nullopt;
    // A kept quota from an earlier refresh says nothing new; only one that arrived in this refresh counts.
    if (!state.quota || state.isQuotaStale || state.health != SourceHealth::connected)
        return std::nullopt;
    return WatchedWindow{ state.quota->primary.usedPercent, state.quota->primary.resetsAt, std::nullopt };
}

std::optional<UsageAlert> UsageAlertPolicy::alertFor(
    const ProviderState &state, double thresholdPercent, const UsageAlertSettings &settings)
{
    const auto window = watchedWindow(state, settings);
    // The finite check must come before the comparison: with a NaN, the test below would be false
    // and an alert would go out.
    if (!window || !std::isfinite(window->usedPercent) || !std::isfinite(thresholdPercent))
        return std::nullopt;
    // With a threshold of 20, 80 percent used leaves exactly 20 and stays quiet; 80.5 leaves 19.5
    // and alerts.
    if (100.0 - window->usedPercent >= thresholdPercent)
        return std::nullopt;
    return UsageAlert{ state.provider, *window };
}

bool UsageAlertPolicy::alreadyDelivered(Provider provider, const std::optional<Instant> &resetsAt) const
{
    const Delivered &last = m_delivered[std::size_t(provider)];
    if (!last.any)
        return false;
    // Two missing resets count as the same window; one missing and one known count as different,
    // so the alert goes out.
    if (!resetsAt || !last.resetsAt)
        return !resetsAt && !last.resetsAt;
    // Larger minus smaller, as the reset may have moved either way: 59 seconds apart is the same
    // window, 60 is a new one.
    const auto distance = *resetsAt > *last.resetsAt ? *resetsAt - *last.resetsAt : *last.resetsAt - *resetsAt;
    return distance < sameWindowTolerance;
}

void UsageAlertPolicy::evaluate(const std::vector<ProviderState> &states, const UsageAlertSettings &settings)
{
    // What was delivered is kept while alerts are off, so switching them on again does not repeat
    // a window already announced.
    if (!settings.enabled)
        return;
    for (const ProviderState &state : states) {
        const auto alert = alertFor(state, settings.threshold(state.provider), settings);
        if (!alert) {
            // Without a reset instant the only sign of a new window is usage back above the threshold.
            Delivered &last = m_delivered[std::size_t(state.provider)];
            // No alert can also mean no window at all, which must not clear the mark; hence the
            // second look.
            const auto window = watchedWindow(state, settings);
            if (window && !window->resetsAt && last.any && !last.resetsAt)
                last.any = false;
            continue;
        }
        // Emitting marks nothing: until delivered() is called, the next refresh emits again.
        if (!alreadyDelivered(alert->provider, alert->window.resetsAt))
            Q_EMIT alertDue(*alert);
    }
}

void UsageAlertPolicy::delivered(const UsageAlert &alert)
{
    m_delivered[std::size_t(alert.provider)] = Delivered{ true, alert.window.resetsAt };
}

} // namespace tokavane
