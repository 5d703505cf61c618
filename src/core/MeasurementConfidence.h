// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tokavane
{

/// How a figure was obtained.
enum class MeasurementConfidence : std::uint8_t { exact, observed, estimated, unknown };

constexpr std::string_view keyOf(MeasurementConfidence c)
{
    switch (c) {
    case MeasurementConfidence::exact:
        return "exact";
    case MeasurementConfidence::observed:
        return "observed";
    case MeasurementConfidence::estimated:
        return "estimated";
    case MeasurementConfidence::unknown:
        // Leaves the switch for the shared return, which also covers a value outside the
        // enumerators.
        break;
    }
    return "unknown";
}

/// Accepts exactly one of the four raw values (case-sensitive).
constexpr std::optional<MeasurementConfidence> measurementConfidenceFromRawValue(std::string_view s)
{
    // Each candidate is compared through keyOf(), so both directions share one spelling. A new
    // enumerator has to be added to this list as well as to the switch, or its key would not be
    // read back.
    for (auto c : { MeasurementConfidence::exact, MeasurementConfidence::observed, MeasurementConfidence::estimated,
             MeasurementConfidence::unknown }) {
        if (keyOf(c) == s)
            return c;
    }
    return std::nullopt;
}

} // namespace tokavane
