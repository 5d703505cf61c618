// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/MeasurementConfidence.h"
#include "core/UsageSample.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tokavane
{

/// One five-hour usage window rebuilt from a service's messages.
struct UsageWindow {
    Instant startsAt{}; ///< a whole UTC hour
    Instant resetsAt{}; ///< startsAt plus five hours; the window holds messages in [startsAt, resetsAt)
    std::int64_t tokens = 0; ///< sum of totalTokens of its messages (saturating)

    friend bool operator==(const UsageWindow &, const UsageWindow &) = default;
};

/// A message's time and tokens: all a window estimate looks at.
struct UsageMessage {
    Instant at{};
    std::int64_t tokens = 0;

    friend bool operator==(const UsageMessage &, const UsageMessage &) = default;
};

/// The window that is still running at `now`, with its pace.
struct CurrentUsageWindow {
    UsageWindow window;
    /// Tokens per elapsed minute of the recent span: the window's messages in (now - recentSpan, now], summed and
    /// divided by the minutes of that span, or by the minutes since the window opened when that is shorter (at least
    /// one minute, so a window opened seconds ago does not read as a flood). Quiet minutes count: a short burst
    /// followed by silence is a slow pace, not the burst's. 0 when there are no recent messages.
    double burnPerMinute = 0;
    /// tokens + burnPerMinute times the minutes left until resetsAt (fractional), rounded to the nearest token:
    /// the total at the reset if the recent pace held for every remaining minute.
    std::int64_t projected = 0;

    friend bool operator==(const CurrentUsageWindow &, const CurrentUsageWindow &) = default;
};

/// What a running window's usage is measured against.
enum class WindowReferenceKind : std::uint8_t {
    largestWindow, ///< the largest completed window of the history
    budget, ///< a token budget the user set
};

struct WindowReference {
    WindowReferenceKind kind = WindowReferenceKind::largestWindow;
    std::int64_t tokens = 0; ///< at least 1

    friend bool operator==(const WindowReference &, const WindowReference &) = default;
};

/// The usage windows of a service that reports none itself, estimated from its local messages.
///
/// A window opens at the first message at or after the end of the previous one, its start rounded down to the whole
/// hour (in UTC, which is the whole hour on the user's clock in every zone with a whole-hour offset), and lasts five
/// hours of elapsed time whatever the wall clock does. A message exactly at a window's reset opens the next window.
/// Messages later than `now` (a clock ahead of this computer's) count nowhere.
struct UsageWindowEstimate {
    static constexpr std::chrono::hours windowLength{ 5 };
    static constexpr std::chrono::minutes recentSpan{ 30 };
    static constexpr std::chrono::hours weekLength{ 24 * 7 };

    UsageWindowEstimate() = default;
    /// Estimates from `samples` (of one service, any order; de-duplicated by the caller) as seen at `now`.
    UsageWindowEstimate(std::span<const UsageSample> samples, Instant now);
    /// The same from messages (any order); those later than `now` count nowhere.
    UsageWindowEstimate(std::vector<UsageMessage> messages, Instant now);

    /// The window running at `now`; nothing when the last window has reset or there are no messages.
    std::optional<CurrentUsageWindow> current;
    /// Tokens of the messages in (now - 7 days, now], 7 days being 168 hours.
    std::int64_t last7DaysTokens = 0;
    /// The window with the most tokens among those that reset at or before `now` (the earliest of equals);
    /// nothing when no window has completed yet.
    std::optional<UsageWindow> largestCompleted;
    MeasurementConfidence confidence = MeasurementConfidence::estimated;

    /// Every window of `samples` up to `now`, oldest first.
    static std::vector<UsageWindow> windows(std::span<const UsageSample> samples, Instant now);

    /// The reference of the given kind: the budget when it is wanted and at least 1, else the largest completed
    /// window when it holds at least one token; nothing when neither exists.
    std::optional<WindowReference> reference(WindowReferenceKind wanted, std::optional<std::int64_t> budget) const;

    /// The running window's tokens in percent of `reference` (a token count), 0 when no window runs (the next one
    /// starts empty); nothing with a reference below 1. Not clamped: a window past its reference reads above 100.
    std::optional<double> percentOf(std::int64_t reference) const;

    friend bool operator==(const UsageWindowEstimate &, const UsageWindowEstimate &) = default;
};

} // namespace tokavane
