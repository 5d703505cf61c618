// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane
{

/// The card style of the popover: a surface fill in a rounded rectangle of radius 8,
/// outlined 1 px wide in the line colour at opacity 0.9. Each card sets its own padding
/// through its layout's contents margins.
class SurfaceCard : public QWidget
{
    Q_OBJECT
public:
    explicit SurfaceCard(QWidget *parent = nullptr);

    /// Paints the card style into `rect`, for widgets that draw their own content.
    static void paintSurface(class QPainter &painter, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tokavane
