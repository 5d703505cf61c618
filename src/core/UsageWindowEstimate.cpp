// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageWindowEstimate.h"

#include "core/Saturating.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tokavane
{

namespace
{

    using std::chrono::floor;
    using std::chrono::hours;

    using Message = UsageMessage;

    /// Oldest first. The parsers hand samples over sorted, so the sort is normally a check.
    void order(std::vector<Message> &messages)
    {
        const auto earlier = [](const Message &a, const Message &b) { return a.at < b.at; };
        // A stable sort keeps messages with equal times in the order they were given.
        if (!std::is_sorted(messages.begin(), messages.end(), earlier))
            std::stable_sort(messages.begin(), messages.end(), earlier);
    }

    /// The messages up to `now`, oldest first.
    std::vector<Message> messagesUpTo(std::span<const UsageSample> samples, Instant now)
    {
        std::vector<Message> messages;
        messages.reserve(samples.size());
        for (const UsageSample &sample : samples) {
            if (sample.timestamp <= now)
                messages.push_back({ sample.timestamp, sample.totalTokens });
        }
        order(messages);
        return messages;
    }

    // Needs ascending input, because each message is compared with the newest window only. A
    // window opens with the first message that no earlier window covers, so idle time yields no
    // window and every window holds at least one message.
    std::vector<UsageWindow> group(const std::vector<Message> &messages)
    {
        std::vector<UsageWindow> windows;
        for (const Message &message : messages) {
            if (windows.empty() || message.at >= windows.back().resetsAt) {
                // The start is rounded down to the whole hour: a message at 10:40 opens a window
                // at 10:00, which resets windowLength after 10:00, not after 10:40. The reset time
                // itself already belongs to the next window.
                const Instant start = floor<hours>(message.at);
                windows.push_back({ start, start + UsageWindowEstimate::windowLength, 0 });
            }
            UsageWindow &window = windows.back();
            window.tokens = saturatingSum(window.tokens, message.tokens);
        }
        return windows;
    }

} // namespace

std::vector<UsageWindow> UsageWindowEstimate::windows(std::span<const UsageSample> samples, Instant now)
{
    return group(messagesUpTo(samples, now));
}

UsageWindowEstimate::UsageWindowEstimate(std::span<const UsageSample> samples, Instant now)
    : UsageWindowEstimate(messagesUpTo(samples, now), now)
{
}

UsageWindowEstimate::UsageWindowEstimate(std::vector<UsageMessage> messages, Instant now)
{
    // Messages handed in directly may lie after `now` or be unsorted; grouping and the backward
    // walk below rely on neither being so.
    std::erase_if(messages, [now](const Message &m) { return m.at > now; });
    order(messages);
    const Instant weekStart = now - weekLength;
    for (const Message &message : messages) {
        if (message.at > weekStart)
            last7DaysTokens = saturatingSum(last7DaysTokens, message.tokens);
    }
    const std::vector<UsageWindow> all = group(messages);

    for (const UsageWindow &window : all) {
        // The strict comparison keeps the earliest of several equally large windows. A window
        // still running is left out, since its total can grow.
        if (window.resetsAt <= now && (!largestCompleted || window.tokens > largestCompleted->tokens))
            largestCompleted = window;
    }

    // Only the last window can still be running: a later one opens no sooner than its
    // predecessor's reset. Without one, `current` stays empty.
    if (all.empty() || all.back().resetsAt <= now)
        return;

    CurrentUsageWindow running;
    running.window = all.back();
    // The running window's messages are the tail of the list; walk back over the recent ones.
    const Instant recentStart = now - recentSpan;
    std::int64_t recentTokens = 0;
    for (auto it = messages.rbegin(); it != messages.rend() && it->at > recentStart; ++it) {
        if (it->at < running.window.startsAt)
            break;
        recentTokens = saturatingSum(recentTokens, it->tokens);
    }
    using FractionalMinutes = std::chrono::duration<double, std::ratio<60>>;
    // The pace covers no time before the window's start, matching the messages summed above.
    const Instant paceStart = std::max(recentStart, running.window.startsAt);
    // With 6,000 tokens in a window that started 20 minutes ago, and recentSpan reaching further
    // back, this gives 300 a minute. The one-minute floor prevents a division by zero or a huge
    // rate just after the start.
    running.burnPerMinute = double(recentTokens) / std::max(FractionalMinutes(now - paceStart).count(), 1.0);

    const double minutesLeft = FractionalMinutes(running.window.resetsAt - now).count();
    // 50,000 tokens so far at 300 a minute with 100 minutes left project to 80,000.
    const double projected = double(running.window.tokens) + running.burnPerMinute * minutesLeft;
    constexpr double limit = 9.2e18; // below the int64 maximum, so the conversion is defined
    running.projected = std::isfinite(projected) ? std::int64_t(std::llround(std::clamp(projected, -limit, limit)))
                                                 : std::numeric_limits<std::int64_t>::max();
    current = running;
}

std::optional<WindowReference> UsageWindowEstimate::reference(
    WindowReferenceKind wanted, std::optional<std::int64_t> budget) const
{
    // A budget that is missing or below 1 falls through to the largest completed window; the
    // returned kind tells which was used.
    if (wanted == WindowReferenceKind::budget && budget && *budget >= 1)
        return WindowReference{ WindowReferenceKind::budget, *budget };
    if (largestCompleted && largestCompleted->tokens >= 1)
        return WindowReference{ WindowReferenceKind::largestWindow, largestCompleted->tokens };
    return std::nullopt;
}

std::optional<double> UsageWindowEstimate::percentOf(std::int64_t reference) const
{
    if (reference < 1)
        return std::nullopt;
    // No running window means nothing used, which differs from having no usable reference.
    if (!current)
        return 0.0;
    // Not capped: 150 tokens against a reference of 100 give 150.
    return double(current->window.tokens) / double(reference) * 100.0;
}

} // namespace tokavane
