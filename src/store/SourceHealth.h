// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tokavane
{

/// The verdict on a service's sources; the raw value is the label the views show.
enum class SourceHealth : std::uint8_t { connected, localOnly, stale, permissionRequired, unavailable };

constexpr std::string_view rawValue(SourceHealth h)
{
    switch (h) {
    case SourceHealth::connected:
        return "Connected";
    case SourceHealth::localOnly:
        return "Local history";
    case SourceHealth::stale:
        return "Stale";
    case SourceHealth::permissionRequired:
        return "Permission";
    case SourceHealth::unavailable:
        break;
    }
    return "Unavailable";
}

/// The case whose label equals `s` exactly.
constexpr std::optional<SourceHealth> sourceHealthFromRawValue(std::string_view s)
{
    for (auto h : { SourceHealth::connected, SourceHealth::localOnly, SourceHealth::stale,
             SourceHealth::permissionRequired, SourceHealth::unavailable }) {
        if (rawValue(h) == s)
            return h;
    }
    return std::nullopt;
}

} // namespace tokavane
