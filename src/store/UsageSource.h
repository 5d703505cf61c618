// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "store/ProviderState.h"
#include "store/ShareFolder.h"

#include <QObject>

#include <optional>
#include <vector>

namespace tokavane
{

/// The store's published values as a finished refresh leaves them.
struct UsageSnapshot {
    std::vector<ProviderState> states;
    std::optional<Instant> lastUpdated;
    bool hasHomeAccess = false;
    /// How far a first build of the usage index got (0...100), while one runs.
    std::optional<int> indexingPercent;
    /// The machines of the shared folder, this one included; empty while sharing is off.
    std::vector<SharedMachine> sharedMachines;
    /// What keeps the shared folder from being used; nothing when it is fine or sharing is off.
    std::optional<QString> shareProblem;

    friend bool operator==(const UsageSnapshot &, const UsageSnapshot &) = default;
};

/// Finished values from outside the store's own loads, which the store publishes as a refresh would: recorded
/// states replayed to the views (their tests, screenshots and benchmarks) without reading this machine's logs.
class UsageSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void published(const tokavane::UsageSnapshot &snapshot);
};

} // namespace tokavane
