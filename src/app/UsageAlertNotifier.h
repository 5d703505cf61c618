// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "store/UsageAlertPolicy.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tokavane
{

class DesktopNotifications;

/// Shows each alert the policy finds due as a desktop notification, and tells the policy which ones were shown.
/// Main thread.
class UsageAlertNotifier : public QObject
{
    Q_OBJECT
public:
    /// Posts through `notifications`; `clock` gives the instant the reset time is worded against.
    UsageAlertNotifier(UsageAlertPolicy *policy, DesktopNotifications *notifications, std::function<Instant()> clock,
        QObject *parent = nullptr);

    /// "Codex usage is running low".
    static QString summary(const UsageAlert &alert);
    /// "83% of the current window is used. It resets at 15:42." (or "on <date> at <time>" on another day), in
    /// the user's locale; without the second sentence when the window's end is unknown.
    static QString body(const UsageAlert &alert, Instant now);

private:
    void show(const UsageAlert &alert);

    UsageAlertPolicy *m_policy;
    DesktopNotifications *m_notifications;
    std::function<Instant()> m_clock;
};

} // namespace tokavane
