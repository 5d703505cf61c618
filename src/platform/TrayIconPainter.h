// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

namespace tokavane::TrayIconPainter
{

/// The sizes the indicator icon is painted at.
inline constexpr int sizes[] = { 16, 22, 24, 32, 48, 64 };

/// One square image: the percentage in bold on a rounded badge, or without a value the product `glyph`
/// (three bars of our own when the glyph is null).
QImage paint(
    std::optional<int> percent, int pixelSize, const QColor &badge, const QColor &text, const QIcon &glyph = {});
/// The icon with an image at every size of `sizes`.
QIcon icon(std::optional<int> percent, const QColor &badge, const QColor &text, const QIcon &glyph = {});

} // namespace tokavane::TrayIconPainter
