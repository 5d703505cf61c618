// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <functional>

namespace tokavane
{

/// One notification to show.
struct DesktopNotification {
    /// How much it asks for attention; the desktop decides what that means (a critical one may stay on screen).
    enum class Urgency : std::uint8_t { low = 0, normal = 1, critical = 2 };

    QString summary;
    QString body;
    /// Notifications with the same non-empty tag stand for the same thing: a newer one takes the place of the one
    /// still shown, instead of piling up beside it.
    QString tag;
    Urgency urgency = Urgency::normal;

    friend bool operator==(const DesktopNotification &, const DesktopNotification &) = default;
};

/// Desktop notifications. Main thread.
class DesktopNotifications
{
public:
    virtual ~DesktopNotifications() = default;
    /// Asks whether notifications can be shown. `done` runs later, never from inside this call,
    /// on the calling thread, with the answer.
    virtual void requestPermission(std::function<void(bool granted)> done) = 0;
    /// Posts one notification and returns at once; false when it could not be handed to the desktop.
    virtual bool post(const DesktopNotification &notification) = 0;
};

} // namespace tokavane
