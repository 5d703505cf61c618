// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/PopoverToggleGuard.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

namespace tokavane
{

/// The frameless 420 x 680 window that holds the popover's view. Built once and kept; hides itself shortly after
/// it loses focus (unless one of our dialogs took it). As an ordinary window it stays until the user closes it,
/// which ends the program (closedAsWindow()).
class PopoverWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int width = 420;
    static constexpr int height = 680;

    explicit PopoverWindow(QWidget *content);

    /// Puts `content` in place of the view shown so far, which is deleted once control returns to the event loop.
    void setContent(QWidget *content);

    /// Turns the popover into an ordinary, framed window, for desktops without a tray.
    void becomeOrdinaryWindow();
    /// Back to a popover below the tray icon, hidden until opened.
    void becomePopover();
    bool isOrdinaryWindow() const { return m_ordinary; }

    /// Shows the popover next to `anchor` (the tray icon; may be invalid) or `cursor`, and gives it the focus.
    void open(const QRect &anchor, const QPoint &cursor);
    /// Moves it next to `anchor` or `cursor` as open() would, nothing else; an ordinary window stays put.
    void place(const QRect &anchor, const QPoint &cursor);
    void close();

    /// While suspended (one of our dialogs is open, such as the folder picker) losing the focus does not hide the
    /// popover; when the suspension ends, a visible popover takes the focus back so it hides on the next loss.
    void setAutoHideSuspended(bool suspended);
    bool isAutoHideSuspended() const { return m_autoHideSuspended; }
    /// Whether it lost the focus and hides unless the focus comes back first.
    bool isHidePending() const { return m_hideTimer.isActive(); }

    /// What a toggle request from `source` does now.
    PopoverToggleGuard::Action actionFor(PopoverToggleGuard::Source source) const;

    /// Milliseconds on a monotonic clock, shared with the guard.
    qint64 nowMs() const { return m_clock.elapsed(); }

Q_SIGNALS:
    /// The user closed the ordinary window (its close button, Alt+F4): with no tray, it was the program.
    void closedAsWindow();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    /// Whether the popover has the keyboard focus, as Qt Widgets or the window system sees it.
    bool holdsFocus() const;
    /// Arms the auto-hide when the popover lost the focus, disarms it when the focus came back.
    void followFocus();
    void hideAfterFocusLoss();

    PopoverToggleGuard m_guard;
    QElapsedTimer m_clock;
    QTimer m_hideTimer;
    bool m_ordinary = false;
    bool m_autoHideSuspended = false;
    QWidget *m_edge = nullptr;
    QWidget *m_content = nullptr;
};

} // namespace tokavane
