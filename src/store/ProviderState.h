// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/ModelUsage.h"
#include "core/Provider.h"
#include "core/QuotaSnapshot.h"
#include "core/UsageAggregates.h"
#include "core/UsageSummary.h"
#include "core/UsageWindowEstimate.h"
#include "store/QuotaFailure.h"
#include "store/SourceHealth.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tokavane
{

/// What the views show for one service.
struct ProviderState {
    Provider provider = Provider::claude;
    std::optional<QuotaSnapshot> quota;
    UsageSummary summary;
    SourceHealth health = SourceHealth::unavailable;
    QString detail;
    Instant updatedAt = distantPast;
    bool isPartialHistory = false;
    bool isQuotaStale = false;
    /// Whether `summary` was read from the logs, by this refresh or an earlier one; until then its zeros are no
    /// measurement.
    bool hasHistory = false;
    /// Usage windows estimated from the history, for a service that reports none (Claude); taken with `summary`.
    std::optional<UsageWindowEstimate> window;
    /// Tokens per model over the year of `summary`, from the same history.
    std::vector<ModelUsage> models;
    /// The whole history the figures above come from, condensed, for views that pick their own range and grouping
    /// (groupUsage()); null until a history was read. Shared and never changed: cheap to copy, compared by identity.
    std::shared_ptr<const UsageAggregates> aggregates;
    /// `aggregates` joined with every other machine's shared through the folder, each record counted once; null while
    /// sharing is off (or before the folder was first read).
    std::shared_ptr<const UsageAggregates> allMachines;
    /// Why the latest live quota fetch brought none; nothing when it brought one or none was tried.
    std::optional<QuotaFailure> quotaFailure;
    /// Where `quota` came from: a live answer, or figures recorded earlier (then `quotaSeenAt` says when).
    QuotaOrigin quotaOrigin = QuotaOrigin::live;
    /// When the figures of `quota` were received (claudeCode) or written (codexLog); nothing for a live quota.
    std::optional<Instant> quotaSeenAt;
    /// Claude with an API-key login: the account has no 5-hour or weekly limit, so there is no quota to wait for.
    bool hasNoWindows = false;

    friend bool operator==(const ProviderState &, const ProviderState &) = default;
};

/// What one refresh found for one service.
struct ProviderUpdate {
    Provider provider = Provider::claude;
    std::optional<UsageSummary> summary;
    bool isPartialHistory = false;
    bool historyPermissionRequired = false;
    std::optional<QuotaSnapshot> quota;
    bool quotaFailed = false;
    /// Why, when `quotaFailed`.
    std::optional<QuotaFailure> quotaFailure;
    Instant attemptedAt{};
    /// Present with `summary`, for Claude.
    std::optional<UsageWindowEstimate> window;
    /// Filled with `summary`.
    std::vector<ModelUsage> models;
    std::shared_ptr<const UsageAggregates> aggregates;

    friend bool operator==(const ProviderUpdate &, const ProviderUpdate &) = default;
};

} // namespace tokavane
