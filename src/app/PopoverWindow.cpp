// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverWindow.h"

#include "app/PopoverPlacement.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tokavane
{

namespace
{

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

    m_clock.start();
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(int(PopoverToggleGuard::hideDelayMs));
    connect(&m_hideTimer, &QTimer::timeout, this, &PopoverWindow::hideAfterFocusLoss);
}

void PopoverWindow::becomeOrdinaryWindow()
{
    m_ordinary = true;
    const bool shown = isVisible();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint);
    setFixedSize(width, height);
    if (shown)
        show();
}

void PopoverWindow::open(const QRect &anchor, const QPoint &cursor)
{
    if (!m_ordinary) {
        QScreen *screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : cursor);
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        if (screen)
            move(PopoverPlacement::place(anchor, cursor, screen->availableGeometry(), size()));
    }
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

bool PopoverWindow::event(QEvent *event)
{
    if (!m_ordinary) {
        if (event->type() == QEvent::WindowDeactivate && isVisible())
            m_hideTimer.start();
        else if (event->type() == QEvent::WindowActivate)
            m_hideTimer.stop();
    }
    return QWidget::event(event);
}

void PopoverWindow::hideAfterFocusLoss()
{
    if (!isVisible() || isActiveWindow() || m_autoHideSuspended)
        return;
    // A dialog of ours took the focus: the popover waits for it.
    if (qobject_cast<QDialog *>(QApplication::activeWindow()))
        return;
    hide();
    m_guard.noteAutoHidden(nowMs());
}

} // namespace tokavane
