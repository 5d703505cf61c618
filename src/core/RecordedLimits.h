// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/QuotaSnapshot.h"

#include <chrono>
#include <optional>

/// Rate-limit figures a service recorded earlier (Claude Code's status line, Codex's session log), and which of them
/// still describe a window that runs now. A service resets its windows on its own: a figure says nothing about the
/// window that follows the one it was taken in, so a window past its reset is unknown, not empty.
namespace tokavane::RecordedLimits
{

/// How far a window's stated reset may lie beyond the end of the window its figure was taken in (services round
/// their reset times).
inline constexpr std::chrono::minutes resetSlack{ 5 };

/// The instant up to which `window`, seen at `seenAt`, describes a running window: its reset, or, when the service
/// gave none, `seenAt` plus the window's length. Nothing when neither is known, or when the figure was seen before
/// the window it names began (a reset further off than the window is long: a figure of an earlier window, or junk).
std::optional<Instant> currentUntil(const QuotaWindow &window, Instant seenAt);

/// Whether `window`, seen at `seenAt`, still describes the window running at `now`.
bool isCurrent(const QuotaWindow &window, Instant seenAt, Instant now);

/// The snapshot of `provider` made of the windows still current at `now`, in the order given: `first` is the
/// primary window while it runs; once it has reset, `second` (while that runs) takes its place. Confidence exact.
/// Nothing when no window is current.
std::optional<QuotaSnapshot> currentSnapshot(Provider provider, const std::optional<QuotaWindow> &first,
    const std::optional<QuotaWindow> &second, Instant seenAt, Instant now);

/// The first instant after `now` at which one of the windows current at `now` stops being so; nothing when none is.
std::optional<Instant> nextChange(
    const std::optional<QuotaWindow> &first, const std::optional<QuotaWindow> &second, Instant seenAt, Instant now);

} // namespace tokavane::RecordedLimits
