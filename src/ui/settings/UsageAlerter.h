// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "platform/DesktopNotifications.h"
#include "store/ProviderState.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace tokavane
{

class UsageStore;

/// Posts the usage alert the Notifications settings promise: while "notificationsEnabled" is on, one desktop
/// notification per Codex quota window when a refresh brings a fresh quota whose remaining share is below
/// "codexThreshold". Claude has no live quota, so nothing fires for it. Main thread.
///
/// The window last alerted is remembered in memory only: the preferences hold just the user's settings, so after
/// a restart a window that is still low is announced once more.
class UsageAlerter : public QObject
{
    Q_OBJECT
public:
    struct Alert {
        QString summary;
        QString body;
        /// The window the alert is about, by its reset instant; nothing when the service gave none.
        std::optional<Instant> window;
    };

    /// Watches `store`; posts through `notifications` (the desktop's own service when empty).
    explicit UsageAlerter(
        UsageStore *store, std::unique_ptr<DesktopNotifications> notifications = {}, QObject *parent = nullptr);
    ~UsageAlerter() override;

    /// The alert `state` calls for at `thresholdPercent` of remaining usage, at `now` (for the reset time's
    /// wording); nothing unless the state holds a quota fetched in the latest refresh whose remaining share of the
    /// primary window, 100 minus its used percent, is below the threshold.
    static std::optional<Alert> alertFor(const ProviderState &state, double thresholdPercent, Instant now);

    /// Reset instants closer than this belong to one window (the service may round its reset time differently
    /// from one answer to the next).
    static constexpr std::chrono::seconds sameWindowTolerance{ 60 };

private:
    void evaluate();
    bool alreadyAlerted(const std::optional<Instant> &window) const;

    UsageStore *m_store;
    std::unique_ptr<DesktopNotifications> m_notifications;
    bool m_hasAlerted = false;
    std::optional<Instant> m_alertedWindow;
};

} // namespace tokavane
