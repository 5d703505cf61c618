// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace tokavane::TrayText
{

/// The indicator's title: a space, the number and "%" (" 42%"); empty without a value.
QString title(std::optional<int> percent);
/// The spoken label: "Tokavane, 42 percent used"; "Tokavane" without a value.
QString accessibilityLabel(std::optional<int> percent);
/// The text painted into an icon of `pixelSize` pixels: the number alone below 48 px (legible at 16),
/// with "%" from 48 px on; empty without a value (the icon then shows the chart glyph).
QString iconText(std::optional<int> percent, int pixelSize);

} // namespace tokavane::TrayText
