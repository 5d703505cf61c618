// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/MeasurementConfidence.h"
#include "core/Provider.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tokavane
{

/// Where a service's quota figures came from.
enum class QuotaOrigin : std::uint8_t {
    live, ///< asked of the service just now (`codex app-server`)
    claudeCode, ///< recorded from what Claude Code handed its status-line command
    codexLog, ///< read back from the rate limits Codex wrote into its own session log
};

constexpr std::string_view keyOf(QuotaOrigin origin)
{
    switch (origin) {
    case QuotaOrigin::live:
        return "live";
    case QuotaOrigin::claudeCode:
        return "claudeCode";
    case QuotaOrigin::codexLog:
        break;
    }
    return "codexLog";
}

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
