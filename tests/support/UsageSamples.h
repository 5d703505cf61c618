// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/UsageSample.h"

#include <date/tz.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tokavane::test
{

/// A sample of `tokens` tokens in all from `provider` at `at`, optionally naming its model: all that the tests of
/// totals, windows and models look at.
inline UsageSample sampleAt(
    Provider provider, Instant at, std::int64_t tokens, std::optional<std::string> model = std::nullopt)
{
    UsageSample s;
    s.provider = provider;
    s.timestamp = at;
    s.model = std::move(model);
    s.totalTokens = tokens;
    return s;
}

/// The instant of a wall-clock time in `zone`; `earliest` picks the first of a time that happens twice.
inline Instant localAt(
    const char *zone, int y, unsigned m, unsigned d, int h, int min, int sec = 0, bool earliest = true)
{
    using namespace std::chrono;
    const date::local_seconds wall = date::local_days{ date::year{ y } / date::month{ m } / date::day{ d } }
        + hours{ h } + minutes{ min } + seconds{ sec };
    return time_point_cast<microseconds>(
        date::locate_zone(zone)->to_sys(wall, earliest ? date::choose::earliest : date::choose::latest));
}

} // namespace tokavane::test
