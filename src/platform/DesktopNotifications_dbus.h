// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>

#include <chrono>

namespace tokavane
{

/// Notifications through the `org.freedesktop.Notifications` service on the session bus.
class DBusDesktopNotifications final : public DesktopNotifications
{
public:
    /// `timeout` bounds the wait for the service's answer to the permission question.
    explicit DBusDesktopNotifications(QDBusConnection bus = QDBusConnection::sessionBus(),
        std::chrono::milliseconds timeout = std::chrono::seconds(5));

    /// Granted when the service is running or can be started and answers GetServerInformation.
    void requestPermission(std::function<void(bool granted)> done) override;
    /// Sends Notify with the application's icon and desktop-entry hint; the reply is not awaited.
    bool post(const QString &summary, const QString &body) override;

    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
};

} // namespace tokavane
