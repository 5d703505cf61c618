// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverPlacement.h"

#include <algorithm>
#include <cstdlib>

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

    enum class Edge { top, bottom, left, right };

    /// The side of `output` where its panel is, as seen from `click`.
    Edge panelEdge(const OutputArea &output, QPoint click)
    {
        const QRect &whole = output.geometry;
        const QRect &work = output.workArea;
        struct Side {
            Edge edge;
            int reserved; ///< how much of the output the panels there take
            int distance; ///< from the click to that side of the output
        };
        const Side sides[] = {
            { Edge::top, work.top() - whole.top(), std::abs(click.y() - whole.top()) },
            { Edge::bottom, whole.bottom() - work.bottom(), std::abs(whole.bottom() - click.y()) },
            { Edge::left, work.left() - whole.left(), std::abs(click.x() - whole.left()) },
            { Edge::right, whole.right() - work.right(), std::abs(whole.right() - click.x()) },
        };
        // A side that holds a panel wins over one that does not, whatever the click says: hosts differ in whether
        // they give the click relative to the output or to the panel itself.
        const Side *best = nullptr;
        for (const Side &side : sides) {
            const bool panel = side.reserved > 0;
            if (!best || (panel && best->reserved <= 0)
                || (panel == (best->reserved > 0) && side.distance < best->distance))
                best = &side;
        }
        return best->edge;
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

QPoint placeOnOutput(const OutputArea &output, std::optional<QPoint> click, const QSize &size, int margin)
{
    const QRect work = output.workArea.isValid() ? output.workArea : output.geometry;
    const QRect room = work.adjusted(margin, margin, -margin, -margin);
    // A click elsewhere says nothing about this output.
    if (click && !output.geometry.contains(*click))
        click.reset();
    QPoint wanted = work.center() - QPoint(size.width() / 2, size.height() / 2);
    if (click) {
        switch (panelEdge(output, *click)) {
        case Edge::top:
            wanted = { click->x() - size.width() / 2, room.top() };
            break;
        case Edge::bottom:
            wanted = { click->x() - size.width() / 2, room.bottom() + 1 - size.height() };
            break;
        case Edge::left:
            wanted = { room.left(), click->y() - size.height() / 2 };
            break;
        case Edge::right:
            wanted = { room.right() + 1 - size.width(), click->y() - size.height() / 2 };
            break;
        }
    }
    return { clampAxis(wanted.x(), room.left(), size.width(), room.width()),
        clampAxis(wanted.y(), room.top(), size.height(), room.height()) };
}

std::optional<OutputArea> outputFor(const QList<OutputArea> &outputs, std::optional<QPoint> click)
{
    if (outputs.isEmpty())
        return std::nullopt;
    if (click) {
        for (const OutputArea &output : outputs) {
            if (output.geometry.contains(*click))
                return output;
        }
    }
    for (const OutputArea &output : outputs) {
        if (output.focused)
            return output;
    }
    return outputs.constFirst();
}

} // namespace tokavane::PopoverPlacement
