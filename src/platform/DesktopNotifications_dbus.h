// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <chrono>
#include <memory>
#include <optional>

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
    /// Sends Notify with the application's icon, its desktop-entry and the urgency hint; the reply is not awaited
    /// but, for a tagged notification, kept: the next one of the same tag replaces it (replaces_id).
    bool post(const DesktopNotification &notification) override;

    static constexpr auto service = "org.freedesktop.Notifications";
    static constexpr auto path = "/org/freedesktop/Notifications";
    static constexpr auto interface = "org.freedesktop.Notifications";

private:
    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
    bool send(const DesktopNotification &notification);

    /// The id the service gave the latest notification of each tag.
    QHash<QString, uint> m_shown;
    /// Per tag whose Notify is still unanswered, the newest notification posted meanwhile: it is sent once the
    /// answer says which one to replace.
    QHash<QString, std::optional<DesktopNotification>> m_inFlight;
    /// Owns the watchers of pending replies, so that none outlives this object.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace tokavane
