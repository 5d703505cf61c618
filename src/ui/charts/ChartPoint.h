// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <QString>

#include <charconv>
#include <chrono>
#include <cstdint>

namespace tokavane
{

/// One plotted day of one service: the display name ("Claude", "Codex"), the day and its tokens.
struct ChartPoint {
    QString provider;
    Instant date{};
    std::int64_t tokens = 0;

    /// The provider, a hyphen and the day's seconds since 1970 in shortest round-trip form, a whole
    /// number written with ".0" ("Claude-1735689600.0"); points of one provider and day share it.
    QString id() const
    {
        const double seconds = std::chrono::duration<double>(date.time_since_epoch()).count();
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
        QString text = QString::fromLatin1(buffer, result.ptr - buffer);
        if (!text.contains(QLatin1Char('.')))
            text += QStringLiteral(".0");
        return provider + QLatin1Char('-') + text;
    }

    friend bool operator==(const ChartPoint &, const ChartPoint &) = default;
};

} // namespace tokavane
