// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Calendar.h"

#include <date/tz.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

namespace tokavane
{

namespace
{

    using std::chrono::days;
    using std::chrono::floor;

    // The time-zone library works with years in a 16-bit range; instants outside these bounds are clamped to them,
    // which keeps every conversion below well defined.
    const date::sys_days firstSupportedDay{ date::year{ -30000 } / 1 / 1 };
    const date::sys_days lastSupportedDay{ date::year{ 30000 } / 12 / 31 };

    Instant clampToSupported(Instant t)
    {
        return std::clamp(t, Instant{ firstSupportedDay }, Instant{ lastSupportedDay });
    }

    const date::time_zone *locate(const std::string &name) noexcept
    {
        if (name.empty())
            return nullptr;
        try {
            return date::locate_zone(name);
        } catch (const std::exception &) {
            return nullptr;
        }
    }

    /// Maps a TZ value to a zone name: ":Europe/Berlin" and "/usr/share/zoneinfo/Europe/Berlin" both become
    /// "Europe/Berlin".
    std::string zoneNameFromTZ(std::string_view value)
    {
        if (!value.empty() && value.front() == ':')
            value.remove_prefix(1);
        if (value.empty() || value.front() != '/')
            return std::string(value);
        std::error_code ec;
        std::filesystem::path path = std::filesystem::canonical(std::filesystem::path(value), ec);
        if (ec)
            path = std::filesystem::path(value);
        for (const std::string_view dir :
            { "/usr/share/zoneinfo/", "/usr/lib/zoneinfo/", "/usr/share/lib/zoneinfo/" }) {
            const std::string &s = path.native();
            if (s.starts_with(dir))
                return s.substr(dir.size());
        }
        return {};
    }

    const date::time_zone *systemZone() noexcept
    {
        try {
            return date::current_zone();
        } catch (const std::exception &) {
            return nullptr;
        }
    }

} // namespace

Calendar Calendar::current()
{
    // Like Qt's system zone: a usable TZ wins, an empty or unknown one falls back to /etc/localtime.
    if (const char *tz = std::getenv("TZ"); tz && *tz) {
        if (const date::time_zone *zone = locate(zoneNameFromTZ(tz)))
            return Calendar(zone);
    }
    return Calendar(systemZone());
}

std::optional<Calendar> Calendar::named(std::string_view zoneName)
{
    if (const date::time_zone *zone = locate(std::string(zoneName)))
        return Calendar(zone);
    return std::nullopt;
}

Calendar Calendar::utc()
{
    return Calendar(nullptr);
}

namespace
{

    date::local_days localDay(const date::time_zone *zone, Instant t)
    {
        if (!zone)
            return date::local_days{ floor<days>(t).time_since_epoch() };
        return floor<days>(zone->to_local(t));
    }

    /// The first instant whose local date is `day`, or, when the whole day was skipped by the zone, the first instant
    /// after the gap.
    Instant firstInstantOf(const date::time_zone *zone, date::local_days day)
    {
        const Instant midnight{ day.time_since_epoch() };
        if (!zone)
            return midnight;
        const date::local_info info = zone->get_info(day);
        switch (info.result) {
        case date::local_info::unique:
            return midnight - info.first.offset;
        case date::local_info::ambiguous:
            // Midnight happens twice; the day starts at the earlier one.
            return std::min(midnight - info.first.offset, midnight - info.second.offset);
        case date::local_info::nonexistent:
            // Midnight falls into a gap; the day starts where the gap ends.
            return Instant{ info.first.end };
        }
        return midnight - info.first.offset;
    }

} // namespace

Instant Calendar::startOfDay(Instant t) const
{
    return firstInstantOf(m_zone, localDay(m_zone, clampToSupported(t)));
}

Instant Calendar::startOfNextDay(Instant t) const
{
    return firstInstantOf(m_zone, localDay(m_zone, clampToSupported(t)) + days{ 1 });
}

std::optional<Instant> Calendar::addDays(Instant dayStart, int count) const
{
    const date::local_days from = localDay(m_zone, clampToSupported(dayStart));
    const std::int64_t target = std::int64_t{ from.time_since_epoch().count() } + count;
    if (target < firstSupportedDay.time_since_epoch().count() || target > lastSupportedDay.time_since_epoch().count())
        return std::nullopt;
    const date::local_days day{ days{ target } };
    const Instant start = firstInstantOf(m_zone, day);
    if (localDay(m_zone, start) != day)
        return std::nullopt; // the zone skipped that whole date
    return start;
}

CivilDate Calendar::civilDate(Instant t) const
{
    const date::local_days day = localDay(m_zone, clampToSupported(t));
    const date::year_month_day ymd{ day };
    return CivilDate{ int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), date::weekday{ day }.c_encoding() };
}

Instant Calendar::startOfDay(const CivilDate &d) const
{
    // A day past the end of its month rolls over (31 April is 1 May); month and day are clamped to 1-12 and 1-31.
    const auto y = date::year{ std::clamp(d.year, -30000, 30000) };
    const date::local_days day{ y / date::month{ std::clamp(d.month, 1u, 12u) } / 1 };
    return firstInstantOf(m_zone, day + days{ std::clamp(d.day, 1u, 31u) - 1 });
}

std::string Calendar::zoneName() const
{
    return m_zone ? std::string(m_zone->name()) : std::string("UTC");
}

} // namespace tokavane
