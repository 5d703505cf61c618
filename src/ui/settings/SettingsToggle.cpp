// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/SettingsToggle.h"

#include "ui/TokavaneTheme.h"

#include <QPainter>

namespace tokavane
{

// Implements a switch on top of QAbstractButton, which supplies the click and keyboard handling
// and the toggled signal once the button is checkable. The class itself only fixes the size and
// paints the current checked, enabled and focus states.
SettingsToggle::SettingsToggle(const QString &accessibleName, QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SettingsToggle::sizeHint() const
{
    return { 38, 22 };
}

void SettingsToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At the hinted 38 x 22 the track is 36 x 20 with a radius of 10, giving fully round ends.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    QColor trackColor = isChecked() ? TokavaneTheme::accent() : TokavaneTheme::line();
    if (!isEnabled())
        trackColor.setAlphaF(0.5f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, radius, radius);
    if (hasFocus()) {
        painter.setPen(QPen(TokavaneTheme::accent(), 1));
        painter.setBrush(Qt::NoBrush);
        // The focus ring runs half a pixel outside the track, within the one-pixel margin left
        // around it.
        painter.drawRoundedRect(track.adjusted(-0.5, -0.5, 0.5, 0.5), radius, radius);
        painter.setPen(Qt::NoPen);
    }
    const qreal knob = track.height() - 4;
    // The knob keeps 2 px from the track on each side. At the hinted size it is 16 wide and its
    // left edge is at 3 when off and at 37 - 2 - 16 = 19 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(TokavaneTheme::surface());
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace tokavane
