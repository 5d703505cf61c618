// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/MeasurementConfidence.h"
#include "core/Provider.h"

#include <cstdint>
#include <optional>

namespace tokavane
{

/// One rate-limit window of a service.
struct QuotaWindow {
    double usedPercent = 0; ///< percent as the service reports it; neither clamped nor rounded
    std::optional<Instant> resetsAt;
    std::optional<std::int64_t> windowMinutes;

    friend bool operator==(const QuotaWindow &, const QuotaWindow &) = default;
};

/// The quota state of one service at one moment.
struct QuotaSnapshot {
    Provider provider = Provider::codex;
    QuotaWindow primary;
    std::optional<QuotaWindow> secondary;
    MeasurementConfidence confidence = MeasurementConfidence::exact;

    friend bool operator==(const QuotaSnapshot &, const QuotaSnapshot &) = default;
};

} // namespace tokavane
