// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Autostart.h"
#include "platform/DesktopNotifications.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

namespace tokavane::test
{

/// A login item whose calls succeed or fail on request, counting them.
class FakeAutostart final : public Autostart
{
public:
    bool isEnabled() const override { return enabled; }
    bool registerItem() override
    {
        ++registers;
        if (failRegister)
            return false;
        enabled = true;
        return true;
    }
    bool unregisterItem() override
    {
        ++unregisters;
        if (failUnregister)
            return false;
        enabled = false;
        return true;
    }

    bool enabled = false;
    bool failRegister = false;
    bool failUnregister = false;
    int registers = 0;
    int unregisters = 0;
};

/// Notifications that answer the permission question as told, a turn of the event loop later, and keep what was
/// posted (nothing while posting fails).
class FakeNotifications final : public DesktopNotifications
{
public:
    void requestPermission(std::function<void(bool granted)> done) override
    {
        ++requests;
        // Tied to the fake, so that no answer arrives once it is gone.
        QTimer::singleShot(0, m_context.get(), [this, done = std::move(done)] {
            ++answers;
            done(grant);
        });
    }
    bool post(const DesktopNotification &notification) override
    {
        if (failPost)
            return false;
        posted.append(notification.summary + QLatin1String(" | ") + notification.body);
        notifications.append(notification);
        return true;
    }

    bool grant = true;
    bool failPost = false;
    int requests = 0;
    /// How many of the requests were answered.
    int answers = 0;
    QStringList posted;
    QList<DesktopNotification> notifications;

private:
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace tokavane::test
