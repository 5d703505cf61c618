// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/RecordedLimits.h"

namespace tokavane::RecordedLimits
{

namespace
{

    /// `minutes` as a duration, or nothing when it is not a length a window can have.
    std::optional<std::chrono::microseconds> lengthOf(const std::optional<std::int64_t> &minutes)
    {
        // A year and a bit: longer than any window a service keeps, and far from overflowing.
        constexpr std::int64_t longest = 60 * 24 * 400;
        if (!minutes || *minutes <= 0 || *minutes > longest)
            return std::nullopt;
        return std::chrono::minutes(*minutes);
    }

} // namespace

std::optional<Instant> currentUntil(const QuotaWindow &window, Instant seenAt)
{
    // Both times may lie anywhere an instant can (a damaged record, another machine's file): they are compared
    // through their distance, taken without a sum that could overflow.
    const auto length = lengthOf(window.windowMinutes);
    if (window.resetsAt) {
        const std::int64_t resets = window.resetsAt->time_since_epoch().count();
        const std::int64_t seen = seenAt.time_since_epoch().count();
        if (length && seen < resets
            && std::uint64_t(resets) - std::uint64_t(seen) > std::uint64_t((*length + resetSlack).count()))
            return std::nullopt;
        return window.resetsAt;
    }
    if (length) {
        if (seenAt > Instant::max() - *length)
            return Instant::max();
        return seenAt + *length;
    }
    return std::nullopt;
}

bool isCurrent(const QuotaWindow &window, Instant seenAt, Instant now)
{
    const auto until = currentUntil(window, seenAt);
    return until && now < *until;
}

std::optional<QuotaSnapshot> currentSnapshot(Provider provider, const std::optional<QuotaWindow> &first,
    const std::optional<QuotaWindow> &second, Instant seenAt, Instant now)
{
    const bool firstRuns = first && isCurrent(*first, seenAt, now);
    const bool secondRuns = second && isCurrent(*second, seenAt, now);
    if (!firstRuns && !secondRuns)
        return std::nullopt;
    QuotaSnapshot snapshot;
    snapshot.provider = provider;
    snapshot.confidence = MeasurementConfidence::exact;
    snapshot.primary = firstRuns ? *first : *second;
    if (firstRuns && secondRuns)
        snapshot.secondary = *second;
    return snapshot;
}

std::optional<Instant> nextChange(
    const std::optional<QuotaWindow> &first, const std::optional<QuotaWindow> &second, Instant seenAt, Instant now)
{
    std::optional<Instant> next;
    for (const auto *window : { &first, &second }) {
        if (!*window)
            continue;
        const auto until = currentUntil(**window, seenAt);
        if (until && now < *until && (!next || *until < *next))
            next = until;
    }
    return next;
}

} // namespace tokavane::RecordedLimits
