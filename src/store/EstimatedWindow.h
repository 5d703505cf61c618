// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/UsageWindowEstimate.h"
#include "store/ProviderState.h"

#include <cstdint>
#include <optional>

namespace tokavane
{

class Preferences;

/// How a service's estimated window reads at one moment, against the reference the user chose. Every figure is an
/// estimate.
struct EstimatedWindow {
    /// The window still running at `now`; nothing when none ran at the scan or it has reset since.
    std::optional<CurrentUsageWindow> current;
    std::optional<WindowReference> reference;
    /// The running window's tokens in percent of the reference; 0 when no window runs; nothing without a reference.
    std::optional<double> percent;
    std::int64_t last7DaysTokens = 0;

    friend bool operator==(const EstimatedWindow &, const EstimatedWindow &) = default;

    /// Nothing for a state without an estimate (Codex, or no history read yet).
    static std::optional<EstimatedWindow> of(
        const ProviderState &state, WindowReferenceKind wanted, std::optional<std::int64_t> budget, Instant now);
    /// The same with the reference the preferences hold.
    static std::optional<EstimatedWindow> of(const ProviderState &state, const Preferences &preferences, Instant now);
};

} // namespace tokavane
