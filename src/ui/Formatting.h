// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "core/QuotaSnapshot.h"
#include "core/UsageWindowEstimate.h"

#include <QLocale>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>

namespace tokavane
{

/// `value` with exactly `decimals` decimals and a full stop, rounded the printf way on the binary value (1.25 gives
/// 1.2), whatever the locale: the "%.Nf" of the C format in the C locale.
QString fixedText(double value, int decimals);

/// "12.3M" from a million on, "1.2K" from a thousand on, else the whole number in the user's locale.
QString tokenText(std::int64_t tokens);

/// A percentage rounded to the nearest whole number, halves away from zero (42.5 gives 43, -0.5 gives -1);
/// nothing when the value is not finite or does not fit a 64-bit integer. Not clamped: 130.2 gives 130.
std::optional<std::int64_t> roundedPercent(double percent);

/// A whole percentage as every view writes it: "42%" in English; a translation may space it as its language does
/// ("42 %"), once for the whole program.
QString wholePercentText(qlonglong percent);

/// "43%" for 42.5 (as wholePercentText); "—" (U+2014) without a value or when it cannot be rounded.
QString percentText(std::optional<double> usedPercent);

/// "Weekly 61% used" for 60.5; "Weekly — used" when the value cannot be rounded.
QString weeklyUsedText(double usedPercent);

/// How far `date` lies from `reference`, in short relative forms (in English "in 1 h 59 min", "5 min ago",
/// "in 2 days 23 h", "in 3 days", "now"; a translation gives each unit's plural forms). The largest calendar unit that
/// is at least one whole unit away is used, truncated toward zero: years, months, weeks, days, hours, minutes,
/// seconds, counted in `calendar`. Under a day the minutes follow the hours, and under three days the hours follow
/// the days, so that what is left is never understated by most of a unit. Less than one second either way reads
/// "now".
QString relativeDateText(Instant date, Instant reference, const Calendar &calendar);

/// "Resets " with the relative form of `resetsAt` against `now`; "Reset not reported" without a date.
QString resetText(std::optional<Instant> resetsAt, Instant now, const Calendar &calendar);

/// The time left from `now` to `until` in whole minutes, truncated: "2 h 10 min", "2 h", "45 min", "under 1 min";
/// "0 min" once `until` has passed.
QString countdownText(Instant until, Instant now);

/// A pace as "12.0K/min", with the token formatter's units; "0/min" when there is none.
QString burnRateText(double tokensPerMinute);

/// "Window: 1.2M tokens · 12.0K/min" for a window running at `now` (its tokens and pace); "Window: none running"
/// without one (or once it has reset).
QString estimatedWindowText(const std::optional<CurrentUsageWindow> &window, Instant now);

/// How long ago `seenAt` was, from `now`, in whole units, truncated: "just now" under a minute (or for a time ahead of
/// `now`), "12 min ago", "3 h ago", "2 days ago".
QString ageText(Instant seenAt, Instant now);

/// Where recorded quota figures came from and how old they are: "from Claude Code, 3 min ago", "from the Codex log,
/// 12 min ago"; without a time, the source alone ("from Claude Code"). Empty for a live quota.
QString quotaSourceText(QuotaOrigin origin, std::optional<Instant> seenAt, Instant now);

/// "est. 61%" (rounded as percentText); "est. —" when the value cannot be shown.
QString estimatedPercentText(double percent);

/// "of your largest window" or "of your budget".
QString referenceText(WindowReferenceKind kind);

/// The time of day of `t` in the local time zone, in the system locale's short time format ("3:42 PM").
QString shortTimeText(Instant t);
/// `time` in `locale`'s short time format, without seconds where that format has them (the C locale's does).
QString shortTimeText(const QTime &time, const QLocale &locale);

/// "Refreshed 3:42 PM" once a refresh finished; "Not updated" before.
QString refreshedText(std::optional<Instant> lastUpdated);

} // namespace tokavane
