// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverPlacement.h"

#include <algorithm>

namespace tokavane::PopoverPlacement
{

namespace
{

    int clampAxis(int value, int low, int length, int room)
    {
        // When the popover is larger than the room, its start wins: the header stays on screen.
        const int high = low + room - length;
        // std::clamp is undefined when high is below low, hence the separate case. With low 8,
        // room 584 and length 600, high is -8 and the result is 8.
        return high < low ? low : std::clamp(value, low, high);
    }

} // namespace

QPoint place(const QRect &anchor, const QPoint &cursor, const QRect &available, const QSize &size, int margin)
{
    const QRect room = available.adjusted(margin, margin, -margin, -margin);
    QPoint wanted;
    if (anchor.isValid() && !anchor.isEmpty()) {
        wanted.setX(anchor.center().x() - size.width() / 2);
        const bool iconInUpperHalf = anchor.center().y() < available.center().y();
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. An icon at y 0,
        // 24 high, has bottom 23, and a margin of 8 puts the popover at 32.
        wanted.setY(iconInUpperHalf ? anchor.bottom() + 1 + margin : anchor.top() - margin - size.height());
    } else {
        const bool roomToTheRight = cursor.x() < available.center().x();
        const bool roomBelow = cursor.y() < available.center().y();
        wanted.setX(roomToTheRight ? cursor.x() : cursor.x() - size.width());
        wanted.setY(roomBelow ? cursor.y() + margin : cursor.y() - margin - size.height());
    }
    // Clamping comes last, so an icon near a screen corner shifts the popover off centre rather
    // than off the screen.
    return { clampAxis(wanted.x(), room.left(), size.width(), room.width()),
        clampAxis(wanted.y(), room.top(), size.height(), room.height()) };
}

} // namespace tokavane::PopoverPlacement
