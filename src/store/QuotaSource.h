// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/QuotaSnapshot.h"
#include "store/QuotaFailure.h"

#include <optional>

namespace tokavane
{

/// The outcome of one quota fetch: a snapshot, or the reason there is none.
struct QuotaResult {
    std::optional<QuotaSnapshot> snapshot;
    std::optional<QuotaFailure> failure; ///< set exactly when `snapshot` is not
};

/// Where the store gets the live Codex quota from. fetch() is called on a background thread, never on the main
/// thread, and may be called again from another thread while an earlier call still runs.
class QuotaSource
{
public:
    virtual ~QuotaSource() = default;
    /// Blocks the calling thread until the quota or the failure is known.
    virtual QuotaResult fetch() = 0;
};

} // namespace tokavane
