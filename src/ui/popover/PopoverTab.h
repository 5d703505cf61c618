// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QString>

#include <array>
#include <optional>

namespace tokavane
{

/// The four tabs of the popover, in picker order.
enum class PopoverTab { overview, dashboard, ranking, services };

inline constexpr std::array<PopoverTab, 4> allPopoverTabs{ PopoverTab::overview, PopoverTab::dashboard,
    PopoverTab::ranking, PopoverTab::services };

/// The English segment title, marked for translation in the "tokavane::PopoverTab" context.
constexpr const char *englishTitle(PopoverTab tab)
{
    switch (tab) {
    case PopoverTab::overview:
        return QT_TRANSLATE_NOOP("tokavane::PopoverTab", "Overview");
    case PopoverTab::dashboard:
        return QT_TRANSLATE_NOOP("tokavane::PopoverTab", "Dashboard");
    case PopoverTab::ranking:
        return QT_TRANSLATE_NOOP("tokavane::PopoverTab", "Ranking");
    case PopoverTab::services:
        break;
    }
    return QT_TRANSLATE_NOOP("tokavane::PopoverTab", "Services");
}

/// The tab's name, whatever the language shown: its English segment title.
inline QString keyOf(PopoverTab tab)
{
    return QString::fromLatin1(englishTitle(tab));
}

/// The segment title in the user's language.
inline QString title(PopoverTab tab)
{
    return QCoreApplication::translate("tokavane::PopoverTab", englishTitle(tab));
}

/// The tab whose raw value is exactly `text`.
inline std::optional<PopoverTab> popoverTabFromRawValue(const QString &text)
{
    for (PopoverTab tab : allPopoverTabs) {
        if (keyOf(tab) == text)
            return tab;
    }
    return std::nullopt;
}

} // namespace tokavane
