// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/Spinner.h"

#include "ui/TokavaneTheme.h"

#include <QPainter>
#include <QTimerEvent>

namespace tokavane
{

// Draws a faint full ring with an arc over it and turns the arc from a timer that runs between the
// show and hide events, so a hidden spinner causes no wakeups. Each tick advances the angle that
// the next paint reads.
Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(sizeHint());
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5);
    QColor track = TokavaneTheme::muted();
    track.setAlphaF(0.2f);
    painter.setPen(QPen(track, 2.5));
    painter.drawEllipse(box);
    QPen arc(TokavaneTheme::muted(), 2.5);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // QPainter takes angles in sixteenths of a degree, counterclockwise from three o'clock, so the
    // minus sign makes the arc turn clockwise.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start(33, this);
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void Spinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId())
        return QWidget::timerEvent(event);
    // 12 degrees per 33 ms tick gives 30 steps, or about one turn a second.
    m_angle = (m_angle + 12) % 360;
    update();
}

} // namespace tokavane
