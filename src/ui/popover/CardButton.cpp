// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/CardButton.h"

#include "ui/TokavaneTheme.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

    // Makes an arbitrary widget behave as one clickable button. The wrapped widget fills the
    // button and gives it its look, while an overlay child stacked above it paints the pressed
    // shade and the focus ring. Both let mouse events through, so clicks reach the button. The
    // button paints nothing itself: press, release and focus changes ask the overlay to repaint,
    // and each resize stretches it over the button again.
    class CardButtonOverlay : public QWidget
    {
    public:
        explicit CardButtonOverlay(CardButton *button)
            : QWidget(button)
            , m_button(button)
        {
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            if (!m_button->isDown() && !m_button->hasFocus())
                return;
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The ring's 2 px pen is centred on the box edge, so an inset of 1 px keeps its outer
            // half from being clipped.
            const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
            // Pressed and focused can hold together; the shade is painted first so that the ring
            // stays clear on top of it.
            if (m_button->isDown()) {
                QColor shade = TokavaneTheme::ink();
                shade.setAlphaF(0.06f);
                painter.setPen(Qt::NoPen);
                painter.setBrush(shade);
                painter.drawRoundedRect(box, 8, 8);
            }
            if (m_button->hasFocus()) {
                QColor ring = TokavaneTheme::accent();
                ring.setAlphaF(0.7f);
                painter.setPen(QPen(ring, 2));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(box, 8, 8);
            }
        }

    private:
        CardButton *m_button;
    };

} // namespace

CardButton::CardButton(QWidget *label, QWidget *parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_overlay(nullptr)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A button's roles are Button and ButtonText, and the card's labels would inherit them; the card is
    // ordinary window content.
    setBackgroundRole(QPalette::Window);
    setForegroundRole(QPalette::WindowText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout makes the label a child of this button, which then deletes it. The label must not
    // be null.
    layout->addWidget(label);
    // The card is only the button's look: every click lands on the button.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setFocusPolicy(Qt::NoFocus);
    // The resize and focus handlers use m_overlay without a null check, so it has to exist before
    // the constructor ends. Creating it after the label also places it above the card.
    m_overlay = new CardButtonOverlay(this);
    m_overlay->raise();
    connect(this, &QAbstractButton::pressed, m_overlay, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, m_overlay, qOverload<>(&QWidget::update));
}

// QAbstractButton leaves paintEvent() pure virtual, so the override is required even though it
// draws nothing.
void CardButton::paintEvent(QPaintEvent *)
{
    // The label paints the card and the overlay the states above it.
}

void CardButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    // The overlay is not in the layout, so its geometry has to follow the button's by hand.
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}

void CardButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
    // The overlay takes no focus and gets no focus event of its own, so the ring appears or goes
    // only if it is told to repaint.
    m_overlay->update();
}

void CardButton::focusOutEvent(QFocusEvent *event)
{
    QAbstractButton::focusOutEvent(event);
    m_overlay->update();
}

} // namespace tokavane
