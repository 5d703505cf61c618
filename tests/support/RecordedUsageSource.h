// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/UsageSource.h"

#include <utility>

namespace tokavane
{

/// A usage source the test or benchmark drives: each publish() reaches the store at once, as a finished refresh.
class RecordedUsageSource : public UsageSource
{
public:
    void publish(std::vector<ProviderState> states, std::optional<Instant> lastUpdated, bool hasHomeAccess,
        std::optional<int> indexingPercent = std::nullopt)
    {
        Q_EMIT published(UsageSnapshot{ std::move(states), lastUpdated, hasHomeAccess, indexingPercent, {}, {} });
    }
    /// Publishes a whole snapshot, shared machines included.
    void publish(const UsageSnapshot &snapshot) { Q_EMIT published(snapshot); }
};

} // namespace tokavane
