// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

namespace tokavane::TrayIconPainter
{

/// The sizes the indicator icon is offered at to hosts that pick from a list: the usual panel sizes and their
/// doubles on high-density panels (44 for 22), so that few hosts need to scale.
inline constexpr int sizes[] = { 16, 20, 22, 24, 32, 44, 48, 64 };

/// One square image of `pixelSize` device pixels: a rounded badge with a light rim, and on it the percentage in
/// bold, or without a value the product `glyph` (three bars of our own when the glyph is null), both in `text`.
/// The rim and the light content keep it legible on dark panels, the badge on light ones.
QImage paint(
    std::optional<int> percent, int pixelSize, const QColor &badge, const QColor &text, const QIcon &glyph = {});
/// The icon, painted afresh at whatever size and device pixel ratio it is asked for (never scaled from
/// another size); `sizes` are the sizes it lists as available.
QIcon icon(std::optional<int> percent, const QColor &badge, const QColor &text, const QIcon &glyph = {});

} // namespace tokavane::TrayIconPainter
