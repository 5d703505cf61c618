// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tokavane
{

/// The verdict on a service's sources; the raw value is the English label the views show, translated in the
/// "tokavane::SourceHealth" context.
enum class SourceHealth : std::uint8_t { connected, localOnly, stale, permissionRequired, unavailable };

constexpr std::string_view keyOf(SourceHealth h)
{
    switch (h) {
    case SourceHealth::connected:
        return QT_TRANSLATE_NOOP("tokavane::SourceHealth", "Connected");
    case SourceHealth::localOnly:
        return QT_TRANSLATE_NOOP("tokavane::SourceHealth", "Local history");
    case SourceHealth::stale:
        return QT_TRANSLATE_NOOP("tokavane::SourceHealth", "Stale");
    case SourceHealth::permissionRequired:
        return QT_TRANSLATE_NOOP("tokavane::SourceHealth", "Permission");
    case SourceHealth::unavailable:
        break;
    }
    return QT_TRANSLATE_NOOP("tokavane::SourceHealth", "Unavailable");
}

/// The case whose label equals `s` exactly.
constexpr std::optional<SourceHealth> sourceHealthFromRawValue(std::string_view s)
{
    for (auto h : { SourceHealth::connected, SourceHealth::localOnly, SourceHealth::stale,
             SourceHealth::permissionRequired, SourceHealth::unavailable }) {
        if (keyOf(h) == s)
            return h;
    }
    return std::nullopt;
}

} // namespace tokavane
