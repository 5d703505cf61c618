// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tokavane::PopoverPlacement
{

/// Gap between the popover and what it is placed against, and the least distance to the screen edge.
inline constexpr int defaultMargin = 8;

/// The top-left corner of a popover of `size`: centred on `anchor` (the tray icon) below it when the icon is in the
/// upper half of `available`, above it otherwise; without a valid anchor, beside `cursor` on the roomier side.
/// The result always lies within `available` shrunk by `margin`, starting at its top-left corner when the popover is
/// larger than the room.
QPoint place(
    const QRect &anchor, const QPoint &cursor, const QRect &available, const QSize &size, int margin = defaultMargin);

} // namespace tokavane::PopoverPlacement
