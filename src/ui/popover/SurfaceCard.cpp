// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/SurfaceCard.h"

#include "ui/TokavaneTheme.h"

#include <QPainter>
#include <QPainterPath>

namespace tokavane
{

SurfaceCard::SurfaceCard(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void SurfaceCard::paintSurface(QPainter &painter, const QRectF &rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in so the 1 px outline falls on whole pixels.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    painter.fillPath(path, TokavaneTheme::surface());
    QColor outline = TokavaneTheme::line();
    outline.setAlphaF(0.9f);
    painter.setPen(QPen(outline, 1));
    painter.drawPath(path);
    painter.restore();
}

void SurfaceCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintSurface(painter, rect());
    // A card reached with Tab (so a screen reader reads it) shows where the focus is, like the card buttons.
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ring = TokavaneTheme::accent();
        ring.setAlphaF(0.7f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

} // namespace tokavane
