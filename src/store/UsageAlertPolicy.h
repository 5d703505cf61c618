// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/UsageWindowEstimate.h"
#include "store/ProviderState.h"

#include <QObject>

#include <array>
#include <chrono>
#include <optional>
#include <vector>

namespace tokavane
{

class Preferences;
class UsageStore;

/// The window of a service that usage alerts watch, as the latest refresh measured it.
struct WatchedWindow {
    double usedPercent = 0;
    /// When the window ends; nothing when the service did not say.
    std::optional<Instant> resetsAt;
    /// Set for a window estimated from the local log (Claude's): what usedPercent is measured against.
    std::optional<WindowReferenceKind> estimatedAgainst;

    friend bool operator==(const WatchedWindow &, const WatchedWindow &) = default;
};

/// One alert that is due: the service's watched window has less left than its threshold.
struct UsageAlert {
    Provider provider = Provider::codex;
    WatchedWindow window;

    friend bool operator==(const UsageAlert &, const UsageAlert &) = default;
};

/// The user's alert settings: whether alerts are wanted, and each service's threshold in percent of what is left.
struct UsageAlertSettings {
    bool enabled = false;
    std::array<double, allProviders.size()> thresholds{ 20.0, 20.0 };

    /// What Claude's estimated window is measured against.
    WindowReferenceKind claudeReference = WindowReferenceKind::largestWindow;
    std::optional<std::int64_t> claudeBudget;

    double threshold(Provider provider) const { return thresholds[std::size_t(provider)]; }
    /// "notificationsEnabled", "claudeThreshold", "codexThreshold", "claudeWindowReference" and
    /// "claudeWindowBudget" as stored.
    static UsageAlertSettings from(const Preferences &preferences);
};

/// When to alert: while alerts are on, once per window of each service when a refresh finds less of the window
/// left than the service's threshold. The policy only says that an alert is due; whoever shows it reports back
/// with delivered(), and an alert that could not be shown is due again at the next refresh. Main thread.
///
/// The windows already alerted are remembered in memory only: the preferences hold just the user's settings, so
/// after a restart a window that is still low is announced once more.
class UsageAlertPolicy : public QObject
{
    Q_OBJECT
public:
    /// Evaluates each refresh of `store` (none when null) with the alert settings of its preferences.
    explicit UsageAlertPolicy(const UsageStore *store = nullptr, QObject *parent = nullptr);
    ~UsageAlertPolicy() override;

    /// The window `state` lets alerts watch: Codex's primary quota window, only when it was fetched in the latest
    /// refresh (a kept quota says nothing new, nor do figures read back from its log); Claude's 5-hour window as
    /// Claude Code reported it, while it runs; without such figures, Claude's estimated 5-hour window while one ran
    /// at the latest scan and a reference exists, measured against the reference `settings` choose; nothing
    /// otherwise.
    static std::optional<WatchedWindow> watchedWindow(
        const ProviderState &state, const UsageAlertSettings &settings = UsageAlertSettings());
    /// The alert `state` calls for at `thresholdPercent` of the window left, ignoring earlier alerts: one when
    /// 100 minus the used percent is below the threshold (neither may be NaN).
    static std::optional<UsageAlert> alertFor(
        const ProviderState &state, double thresholdPercent, const UsageAlertSettings &settings = UsageAlertSettings());

    /// Looks at the states of one refresh; emits alertDue() for each service whose alert is due and not yet
    /// delivered for its window.
    void evaluate(const std::vector<ProviderState> &states, const UsageAlertSettings &settings);
    /// `alert` was shown: no other for the same window of that service.
    void delivered(const UsageAlert &alert);

    /// Reset instants closer than this belong to one window (the service may round its reset time differently
    /// from one answer to the next).
    static constexpr std::chrono::seconds sameWindowTolerance{ 60 };

Q_SIGNALS:
    void alertDue(const tokavane::UsageAlert &alert);

private:
    struct Delivered {
        bool any = false;
        std::optional<Instant> resetsAt;
    };
    bool alreadyDelivered(Provider provider, const std::optional<Instant> &resetsAt) const;

    std::array<Delivered, allProviders.size()> m_delivered;
};

} // namespace tokavane
