// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <optional>
#include <string>
#include <string_view>

namespace date
{
class time_zone;
}

namespace tokavane
{

/// A civil date in a calendar's time zone.
struct CivilDate {
    int year = 1970;
    unsigned month = 1; ///< 1 to 12
    unsigned day = 1; ///< 1 to 31
    unsigned weekday = 4; ///< 0 = Sunday to 6 = Saturday

    friend bool operator==(const CivilDate &, const CivilDate &) = default;
};

/// The Gregorian calendar in one time zone: day starts and whole-day arithmetic.
/// Days may be 23, 24 or 25 hours long. Cheap to copy; safe to share between threads.
class Calendar
{
public:
    /// The user's current time zone (honours TZ); UTC when it cannot be determined.
    static Calendar current();
    /// The IANA zone of that name, or nothing when the system's tz database does not know it.
    static std::optional<Calendar> named(std::string_view zoneName);
    static Calendar utc();

    /// The first instant of the calendar day that contains `t`.
    Instant startOfDay(Instant t) const;
    /// The first instant after the calendar day that contains `t` (the start of the next day that exists).
    Instant startOfNextDay(Instant t) const;
    /// Adds whole calendar days to `dayStart` and returns the start of the resulting day;
    /// nothing when the result leaves the representable range or the zone skipped that whole date.
    std::optional<Instant> addDays(Instant dayStart, int days) const;
    CivilDate civilDate(Instant t) const;
    /// The start of the given civil day (its first instant; midnight may fall into a daylight-saving gap).
    /// A day past the end of its month rolls over; `weekday` is ignored.
    Instant startOfDay(const CivilDate &d) const;
    std::string zoneName() const;

    friend bool operator==(const Calendar &a, const Calendar &b) { return a.m_zone == b.m_zone; }

private:
    explicit Calendar(const date::time_zone *zone)
        : m_zone(zone)
    {
    }
    const date::time_zone *m_zone = nullptr; ///< nullptr means UTC
};

} // namespace tokavane
