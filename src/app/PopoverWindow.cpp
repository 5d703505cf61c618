// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverWindow.h"

#include "app/PopoverPlacement.h"
#include "ui/TokavaneTheme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace tokavane
{

namespace
{

    /// A hairline round the frameless popover, so that it stands out from a light wallpaper or window behind it.
    class PopoverEdge : public QWidget
    {
    public:
        explicit PopoverEdge(QWidget *parent)
            : QWidget(parent)
        {
            setObjectName(QStringLiteral("popoverEdge"));
            setAttribute(Qt::WA_TransparentForMouseEvents);
            setFocusPolicy(Qt::NoFocus);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            QColor edge = TokavaneTheme::muted();
            edge.setAlphaF(0.55f);
            painter.setPen(QPen(edge, 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    };

    Qt::WindowFlags popoverFlags()
    {
        // Wayland has no Qt::Tool placement and Qt::Popup grabs there; a frameless dialog behaves.
        const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        return (wayland ? Qt::Dialog : Qt::Tool) | Qt::FramelessWindowHint;
    }

} // namespace

PopoverWindow::PopoverWindow(QWidget *content)
    : QWidget(nullptr, popoverFlags())
{
    setObjectName(QStringLiteral("popoverWindow"));
    setWindowTitle(QStringLiteral("Tokavane"));
    setFixedSize(width, height);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    content->setParent(this);
    layout->addWidget(content);
    m_content = content;
    m_edge = new PopoverEdge(this);
    m_edge->setGeometry(rect());
    m_edge->raise();

    m_clock.start();
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(int(PopoverToggleGuard::hideDelayMs));
    connect(&m_hideTimer, &QTimer::timeout, this, &PopoverWindow::hideAfterFocusLoss);
    // Qt Widgets' activation can fall out of step with the window system's focus: hidden while it was active (as
    // when it moves into a tray) and shown again before the X server's focus-out has been dealt with, the window
    // gets the focus back with no WindowActivate, and later loses it with no WindowDeactivate. The focus window
    // follows the window system, so both are watched.
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &PopoverWindow::followFocus);
}

void PopoverWindow::setContent(QWidget *content)
{
    QWidget *old = m_content;
    content->setParent(this);
    delete layout()->replaceWidget(old, content);
    m_content = content;
    content->show();
    old->hide();
    old->deleteLater();
    m_edge->raise();
}

void PopoverWindow::becomeOrdinaryWindow()
{
    m_ordinary = true;
    const bool shown = isVisible();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(width, height);
    // The window manager draws the frame of an ordinary window.
    m_edge->hide();
    if (shown)
        show();
}

void PopoverWindow::becomePopover()
{
    // Hidden as the window it was: losing the focus now must not arm the popover's own auto-hide.
    hide();
    m_ordinary = false;
    m_hideTimer.stop();
    setWindowFlags(popoverFlags());
    setFixedSize(width, height);
    m_edge->show();
}

void PopoverWindow::place(const QRect &anchor, const QPoint &cursor)
{
    if (m_ordinary)
        return;
    QScreen *screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        move(PopoverPlacement::place(anchor, cursor, screen->availableGeometry(), size()));
}

void PopoverWindow::open(const QRect &anchor, const QPoint &cursor)
{
    place(anchor, cursor);
    show();
    raise();
    activateWindow();
}

void PopoverWindow::close()
{
    m_hideTimer.stop();
    hide();
}

void PopoverWindow::setAutoHideSuspended(bool suspended)
{
    if (m_autoHideSuspended == suspended)
        return;
    m_autoHideSuspended = suspended;
    if (suspended) {
        m_hideTimer.stop();
        return;
    }
    if (isVisible() && !m_ordinary) {
        raise();
        activateWindow();
    }
}

PopoverToggleGuard::Action PopoverWindow::actionFor(PopoverToggleGuard::Source source) const
{
    return m_guard.onToggle(source, isVisible(), nowMs());
}

void PopoverWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape dismisses a popover; an ordinary window is closed the way its desktop closes windows.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !m_ordinary) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::closeEvent(QCloseEvent *event)
{
    // A close request from the window system (the window manager's close button, Alt+F4). A popover merely hides;
    // the ordinary window is all there is of the program, with no tray menu left to quit from.
    QWidget::closeEvent(event);
    m_hideTimer.stop();
    if (m_ordinary && event->isAccepted())
        Q_EMIT closedAsWindow();
}

void PopoverWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_edge->setGeometry(rect());
    m_edge->raise();
}

bool PopoverWindow::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        followFocus();
    return QWidget::event(event);
}

bool PopoverWindow::holdsFocus() const
{
    // Either will do: while a menu or drop-down list of ours is open, Qt keeps the popover active wherever the
    // focus goes.
    return isActiveWindow() || (windowHandle() && QGuiApplication::focusWindow() == windowHandle());
}

void PopoverWindow::followFocus()
{
    if (m_ordinary)
        return;
    if (holdsFocus())
        m_hideTimer.stop();
    else if (isVisible())
        m_hideTimer.start();
}

void PopoverWindow::hideAfterFocusLoss()
{
    if (!isVisible() || holdsFocus() || m_autoHideSuspended)
        return;
    // A dialog of ours took the focus: the popover waits for it.
    if (qobject_cast<QDialog *>(QApplication::activeWindow()))
        return;
    hide();
    m_guard.noteAutoHidden(nowMs());
}

} // namespace tokavane
