// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/FakeSettingsServices.h"
#include "support/RecordedUsageSource.h"
#include "ui/settings/SettingsView.h"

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

/// Fake desktop services that live as long as the view they serve.
struct OwnedFakes : QObject {
    FakeLoginItem loginItem;
    FakeNotifications notifications;
};

/// A settings window on `store` with fake desktop services it owns.
inline std::unique_ptr<SettingsView> makeView(UsageStore *store)
{
    auto *fakes = new OwnedFakes;
    auto view = std::make_unique<SettingsView>(store, SettingsServices{ &fakes->loginItem, &fakes->notifications });
    fakes->setParent(view.get());
    return view;
}

} // namespace tokavane::test
