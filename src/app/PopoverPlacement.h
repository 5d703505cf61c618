// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/SwayIpc.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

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

/// Where the popover goes on a compositor that places windows itself and can only be asked afterwards: at the edge
/// of `output` that holds the panel (the side its work area leaves out), at `click` along that edge; centred on the
/// work area when the tray host did not say where it was clicked. Without a panel, the output's edge nearest the
/// click stands for it; a click outside the output counts as none. The result lies within the work area shrunk by
/// `margin`.
QPoint placeOnOutput(
    const OutputArea &output, std::optional<QPoint> click, const QSize &size, int margin = defaultMargin);

/// The output the popover opens on: the one holding `click`, else the focused one (where the pointer is), else the
/// first; nothing when there are none.
std::optional<OutputArea> outputFor(const QList<OutputArea> &outputs, std::optional<QPoint> click);

} // namespace tokavane::PopoverPlacement
