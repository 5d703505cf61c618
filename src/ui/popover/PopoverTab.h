// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace tokavane
{

/// The four tabs of the popover, in picker order; the raw value is the segment title.
enum class PopoverTab { overview, dashboard, ranking, services };

inline constexpr std::array<PopoverTab, 4> allPopoverTabs{ PopoverTab::overview, PopoverTab::dashboard,
    PopoverTab::ranking, PopoverTab::services };

inline QString rawValue(PopoverTab tab)
{
    switch (tab) {
    case PopoverTab::overview:
        return QStringLiteral("Overview");
    case PopoverTab::dashboard:
        return QStringLiteral("Dashboard");
    case PopoverTab::ranking:
        return QStringLiteral("Ranking");
    case PopoverTab::services:
        break;
    }
    return QStringLiteral("Services");
}

/// The tab whose raw value is exactly `text`.
inline std::optional<PopoverTab> popoverTabFromRawValue(const QString &text)
{
    for (PopoverTab tab : allPopoverTabs) {
        if (rawValue(tab) == text)
            return tab;
    }
    return std::nullopt;
}

} // namespace tokavane
