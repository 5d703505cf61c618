// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedUsageSource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <memory>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace tokavane::test
{

/// Runs the event loop until `done` holds or `ms` pass; returns whether it held.
inline bool waitUntil(const std::function<bool()> &done, int ms = 3000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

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

/// Notifications that answer the permission question as told, a turn of the event loop later.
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
        posted.append(summary + QLatin1String(" | ") + body);
        return true;
    }

    bool grant = true;
    int requests = 0;
    QStringList posted;
};

/// A store on preferences in a temporary folder, without a codex executable or a home-folder grant.
struct StoreFixture {
    /// `fileContents`, when given, is written as the preferences file before the store reads it.
    explicit StoreFixture(const QByteArray &fileContents = {})
    {
        preferencesPath = dir.filePath(QStringLiteral("Tokavane.conf"));
        if (!fileContents.isNull()) {
            QFile file(preferencesPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(fileContents);
        }
        UsageStore::Dependencies deps;
        deps.preferences = std::make_shared<Preferences>(preferencesPath);
        deps.codexCandidates = QStringList{};
        deps.clock = [this] { return now; };
        deps.source = source;
        store = std::make_unique<UsageStore>(std::move(deps));
    }

    Preferences &preferences() const { return store->preferences(); }

    QTemporaryDir dir;
    QString preferencesPath;
    Instant now{ std::chrono::sys_days{ std::chrono::year{ 2025 } / 6 / 2 } + std::chrono::hours{ 12 } };
    std::shared_ptr<RecordedUsageSource> source = std::make_shared<RecordedUsageSource>();
    std::unique_ptr<UsageStore> store;
};

} // namespace tokavane::test
