// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsForm.h"

class QLabel;
class QSlider;

namespace tokavane
{

class DesktopNotifications;
class Preferences;
class SettingsToggle;
class WriteFailureNote;

/// The Notifications tab: whether usage alerts are wanted, a threshold per service in percent of remaining
/// usage, and whether service news is wanted. Turning alerts on asks the desktop's notification service.
class NotificationSettingsView : public SettingsForm
{
    Q_OBJECT
public:
    NotificationSettingsView(Preferences &preferences, DesktopNotifications *notifications, QWidget *parent = nullptr);
    ~NotificationSettingsView() override;

    /// The value text of a threshold: truncated toward zero, e.g. "20%"; a value that is no finite number
    /// shows as "–%".
    static QString thresholdText(double percent);

    static constexpr int thresholdMinimum = 5;
    static constexpr int thresholdMaximum = 95;
    static constexpr int thresholdStep = 5;

private:
    QWidget *thresholdRow(const QString &service, const QString &key, double value, const QString &note);
    void notificationsChanged(bool on);
    void requestPermission();

    Preferences &m_preferences;
    DesktopNotifications *m_notifications;
    SettingsToggle *m_notificationsToggle;
    WriteFailureNote *m_notificationsNote;
    SettingsToggle *m_newsToggle;
};

} // namespace tokavane
