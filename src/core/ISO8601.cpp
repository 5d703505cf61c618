// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ISO8601.h"

#include <cstdint>

namespace tokavane
{

namespace
{

    // Reads exactly `count` decimal digits at `s[pos]`; -1 when any of them is not a digit.
    constexpr int digits(std::string_view s, std::size_t pos, std::size_t count)
    {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = s[pos + i];
            if (c < '0' || c > '9')
                return -1;
            value = value * 10 + (c - '0');
        }
        return value;
    }

} // namespace

// Accepted: YYYY-MM-DDTHH:MM:SS, then optionally "." and 1 to 9 fraction digits (kept to the microsecond,
// further digits truncated), then "Z", "+HHMM", "-HHMM", "+HH:MM" or "-HH:MM". Upper-case "T" and "Z" only;
// no leap second, no hour 24, the day must exist in its month. Nothing may follow the zone.
std::optional<Instant> parseISO8601(std::string_view s)
{
    using namespace std::chrono;
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
        return std::nullopt;
    const int y = digits(s, 0, 4);
    const int mo = digits(s, 5, 2);
    const int d = digits(s, 8, 2);
    const int h = digits(s, 11, 2);
    const int mi = digits(s, 14, 2);
    const int sec = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    const year_month_day date{ year{ y }, month{ static_cast<unsigned>(mo) }, day{ static_cast<unsigned>(d) } };
    if (!date.ok())
        return std::nullopt;

    std::size_t pos = 19;
    std::int64_t micros = 0;
    if (s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 10)
            ++pos;
        const std::size_t count = pos - start;
        if (count == 0 || count > 9)
            return std::nullopt;
        for (std::size_t i = 0; i < 6; ++i)
            micros = micros * 10 + (i < count ? s[start + i] - '0' : 0);
    }
    if (pos >= s.size())
        return std::nullopt;

    int offsetMinutes = 0;
    const char zone = s[pos];
    if (zone == 'Z') {
        ++pos;
    } else if (zone == '+' || zone == '-') {
        const std::string_view rest = s.substr(pos + 1);
        int oh = -1;
        int om = -1;
        if (rest.size() == 4) {
            oh = digits(rest, 0, 2);
            om = digits(rest, 2, 2);
        } else if (rest.size() == 5 && rest[2] == ':') {
            oh = digits(rest, 0, 2);
            om = digits(rest, 3, 2);
        }
        if (oh < 0 || oh > 23 || om < 0 || om > 59)
            return std::nullopt;
        offsetMinutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
        pos = s.size();
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;

    return Instant{ sys_days{ date } } + hours{ h } + minutes{ mi - offsetMinutes } + seconds{ sec }
    + microseconds{ micros };
}

} // namespace tokavane
