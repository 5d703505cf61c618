// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "store/EstimatedWindow.h"
#include "store/Preferences.h"
#include "store/ProviderState.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tokavane
{

/// What the tray says about each service: the window closest to its limit, for the tooltip, and the figure the
/// icon paints under each "Tray shows" choice.
namespace TrayStatus
{

    /// A window's length as the tray says it: "5-hour" for 300 minutes, "weekly" for 10,080, else "N-day", "N-hour"
    /// or "N-minute"; "current" (the primary) or "second" when it is not known.
    QString windowLengthText(const std::optional<std::int64_t> &minutes, bool primary);
    /// When a window resets, as the tray says it: the time of day, with the weekday within the coming week, else with
    /// the date ("18:30", "Mon 09:00", "25 Dec 14:30").
    QString resetClockText(Instant resetsAt, Instant now, const Calendar &calendar);

    /// One service's window that is closest to its limit.
    struct BindingWindow {
        double usedPercent = 0;
        std::optional<Instant> resetsAt;
        /// "the 5-hour window", "the weekly window", "your largest window", "your budget".
        QString name;
        bool estimated = false;
    };

    /// With a current quota at `now` (live, or recorded figures whose window has not reset), the quota window with the
    /// highest used percentage (the primary one on a tie), whichever the service; else Claude's estimated window when
    /// it has a reference. Nothing when the service has neither, or its account has no windows (an API key).
    std::optional<BindingWindow> bindingWindow(
        const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now);

    /// The tooltip line of one service, for example "Codex: 42 % of the 5-hour window, resets 19:00 · weekly 5 %"
    /// or "Claude: est. 61 % of your largest window, resets 18:30"; recorded figures end with where they came from
    /// ("· from the Codex log, 12 min ago"). A reset on another day than `now`'s reads with its weekday ("resets
    /// Tue 19:00"); times are in `calendar`'s zone, in the system locale's short format.
    QString line(const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now,
        const Calendar &calendar);

    /// The lines of every state, in order, each measured with the reference in `preferences`.
    QStringList lines(const std::vector<ProviderState> &states, const Preferences &preferences, Instant now,
        const Calendar &calendar);

    /// The number the icon paints: with fiveHourWindows the rounded highest primary percentage of the services' current
    /// quotas (as `combinedPercent`, but without recorded figures whose window has reset since, or Claude's week once
    /// its 5-hour window has reset); with nearestLimit the rounded highest binding percentage of any service, weekly
    /// windows and estimates included. Nothing when there is no such window or the value cannot be rounded.
    std::optional<int> iconPercent(
        const std::vector<ProviderState> &states, const Preferences &preferences, Instant now);

} // namespace TrayStatus

} // namespace tokavane
