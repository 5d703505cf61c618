// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/QuotaSnapshot.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tokavane
{

/// The rate limits Codex wrote into a session log with one of its answers (a `token_count` event).
struct CodexLoggedLimits {
    Instant at{}; ///< the event's time stamp
    std::optional<QuotaWindow> primary; ///< usedPercent, windowMinutes and resetsAt as logged
    std::optional<QuotaWindow> secondary;

    friend bool operator==(const CodexLoggedLimits &, const CodexLoggedLimits &) = default;
};

namespace CodexLoggedLimitsReader
{

    /// Rollout files read at most, the most recently modified first: the answer Codex gave last is in one of
    /// those it wrote to last (several sessions may run at once).
    inline constexpr std::size_t filesRead = 4;

    /// The limits of one rollout line: an `event_msg` whose payload is a `token_count` with a `rate_limits` object
    /// holding at least one window with a number `used_percent`. A window's `resets_at` is in Unix seconds; older
    /// versions of Codex wrote `resets_in_seconds`, counted from the event's time. Nothing for any other line.
    std::optional<CodexLoggedLimits> fromLine(std::string_view line);

    /// The newest limits (by the event's time stamp) in the tails of the rollout files below `roots` that were
    /// modified last, compressed ones left out (Codex compresses only sessions it has left idle). Only reads;
    /// files that vanish or cannot be read are skipped. Nothing when no such event is there.
    std::optional<CodexLoggedLimits> newest(const std::vector<std::filesystem::path> &roots);

} // namespace CodexLoggedLimitsReader

} // namespace tokavane
