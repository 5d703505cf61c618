// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "support/RecordedUsageSource.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <memory>
#include <optional>

namespace tokavane::test
{

/// A store that shows what its recorded source publishes: preferences of its own in a temporary folder, no codex
/// executable, the clock at `now` and days in UTC. What the view tests, the screenshots and the benchmarks draw from.
struct RecordedStore {
    /// `preferencesFile`, when given, is written as the preferences file before the store reads it. The prices are
    /// the compiled-in table, laid over with `userPrices` when given: no price file of the machine running the tests.
    explicit RecordedStore(Instant at, const QByteArray &preferencesFile = {},
        std::optional<std::filesystem::path> userPrices = std::nullopt)
        : now(at)
    {
        preferencesPath = dir.filePath(QStringLiteral("Tokavane.conf"));
        if (!preferencesFile.isNull()) {
            QFile file(preferencesPath);
            if (file.open(QIODevice::WriteOnly))
                file.write(preferencesFile);
        }
        UsageStore::Dependencies deps;
        deps.preferences = std::make_shared<Preferences>(preferencesPath);
        deps.codexCandidates = QStringList{};
        deps.clock = [this] { return now; };
        deps.calendar = [] { return Calendar::utc(); };
        deps.priceFiles = PriceFiles{ {}, std::move(userPrices) };
        deps.source = source;
        store = std::make_unique<UsageStore>(std::move(deps));
    }

    /// The store's loads run on threads of their own and read `now` through its clock: they end before it goes.
    ~RecordedStore()
    {
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (store && !store->isIdle() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    RecordedStore(const RecordedStore &) = delete;
    RecordedStore &operator=(const RecordedStore &) = delete;

    Preferences &preferences() const { return store->preferences(); }

    QTemporaryDir dir;
    QString preferencesPath;
    Instant now;
    std::shared_ptr<RecordedUsageSource> source = std::make_shared<RecordedUsageSource>();
    std::unique_ptr<UsageStore> store;
};

} // namespace tokavane::test
