// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QTimer>

namespace tokavane
{

/// Notifications on a desktop without a notification service: permission is never granted, nothing is posted.
class NullDesktopNotifications final : public DesktopNotifications
{
public:
    void requestPermission(std::function<void(bool granted)> done) override
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done)] {
            if (done)
                done(false);
        });
    }
    bool post(const DesktopNotification &) override { return false; }
};

} // namespace tokavane
