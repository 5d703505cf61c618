// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace tokavane
{

/// Desktop notifications. Main thread.
class DesktopNotifications
{
public:
    virtual ~DesktopNotifications() = default;
    /// Asks whether notifications can be shown. `done` runs later, never from inside this call,
    /// on the calling thread, with the answer.
    virtual void requestPermission(std::function<void(bool granted)> done) = 0;
    /// Posts one notification and returns at once; false when it could not be handed to the desktop.
    virtual bool post(const QString &summary, const QString &body) = 0;
};

} // namespace tokavane
