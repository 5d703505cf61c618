// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <functional>

namespace tokavane::test
{

/// A login item whose calls succeed or fail on request, counting them.
class FakeLoginItem final : public LoginItem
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
        QTimer::singleShot(0, QCoreApplication::instance(), [this, done = std::move(done)] { done(grant); });
    }
    bool post(const QString &summary, const QString &body) override
    {
        if (failPost)
            return false;
        posted.append(summary + QLatin1String(" | ") + body);
        return true;
    }

    bool grant = true;
    bool failPost = false;
    int requests = 0;
    QStringList posted;
};

} // namespace tokavane::test
