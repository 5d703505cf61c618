// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWindow;

namespace tokavane
{

class StatusNotifierItem;

/// The indicator in the desktop's tray: an icon with the percentage painted in, a tooltip with the label and a
/// menu whose first, disabled line repeats it, then "Open Tokavane", "Refresh", "Settings…" and "Quit Tokavane".
///
/// It is a StatusNotifierItem of our own while a watcher (org.kde.StatusNotifierWatcher) is on the session bus,
/// whenever that watcher starts, and again after it restarts. While there is none, on X11, it is Qt's tray icon, which
/// docks into an XEmbed tray when one is there or turns up. `hasHost()` says whether either shows the icon.
class TrayIndicator : public QObject
{
    Q_OBJECT
public:
    /// `glyph` is shown while there is no percentage (a glyph of our own when null).
    explicit TrayIndicator(QColor badge, QColor text, QIcon glyph = {},
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~TrayIndicator() override;

    void show();
    /// Updates tooltip and menu line; repaints the icon only when the value changed.
    void setPercent(std::optional<int> percent);
    /// Lines the tooltip adds below the label (one per service, say); none when empty.
    void setDetails(const QStringList &lines);

    /// Whether a tray host shows the icon now.
    bool hasHost() const { return m_hasHost; }
    QString toolTip() const;
    QString menuLine() const;
    /// Where the icon sits on screen; invalid when the host does not tell, or has not given the icon its place yet.
    QRect geometry() const;
    /// Whether the icon is still on its way to a place of its own: it is not known yet whether a StatusNotifier
    /// watcher is there, or an XEmbed tray is there and has not taken the icon in yet. Until then geometry() cannot
    /// say where the icon will be. placementChanged() tells when this may have changed.
    bool isBeingPlaced() const;
    bool isVisible() const;
    /// "statusnotifier", "xembed" or "none": what shows the icon now.
    QString hostKind() const;
    /// How many times the icon was painted, for tests of the repaint rule.
    int paintCount() const { return m_paintCount; }
    QMenu *menu() const { return m_menu; }
    /// Where the pointer was for the latest toggleRequested(): at the icon when it was clicked; for "Open Tokavane",
    /// where it was when the menu opened (the icon it was opened from), not on the menu's entry.
    QPoint toggleOrigin() const { return m_toggleOrigin; }
    /// Where the StatusNotifier host last said the icon was clicked, in its screen coordinates; nothing while no
    /// host has sent a position other than (0, 0). On Wayland it is the only word on where the icon is.
    std::optional<QPoint> hostClickPoint() const { return m_hostClickPoint; }

Q_SIGNALS:
    /// A click on the icon or "Open Tokavane".
    void toggleRequested();
    /// "Refresh" in the menu.
    void refreshRequested();
    void settingsRequested();
    void quitRequested();
    /// A tray host started or stopped showing the icon.
    void hostChanged(bool hasHost);
    /// The icon may have got its place, or lost it: isBeingPlaced() and geometry() may answer otherwise now.
    void placementChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void repaint();
    void requestToggleAtPointer();
    void useQtTrayIcon(bool use);
    void updateHost();
    void updateToolTip();
    /// Follows the exposure of the window Qt docks into an XEmbed tray, whichever it is now.
    void watchIconWindow();

    QColor m_badge;
    QColor m_text;
    QIcon m_glyph;
    QIcon m_icon;
    QMenu *m_menu;
    QAction *m_line;
    QString m_toolTip;
    StatusNotifierItem *m_item = nullptr;
    // Made only once no watcher is known to be there, so that Qt settles on the XEmbed tray for good.
    QSystemTrayIcon *m_qtIcon = nullptr;
    // An XEmbed tray says nothing when it appears; it is looked for while Qt's icon is in use.
    QTimer m_xembedPoll;
    QPointer<QWindow> m_iconWindow;
    /// Whether the StatusNotifier item has said whether a watcher is there (at once without a session bus).
    bool m_watcherKnown = false;
    bool m_shown = false;
    bool m_hasHost = false;
    std::optional<int> m_percent; ///< the value the icon shows; painted from the start
    QString m_percentLabel;
    QPoint m_toggleOrigin;
    /// Where the pointer was when the menu last opened; nothing before.
    std::optional<QPoint> m_menuOrigin;
    std::optional<QPoint> m_hostClickPoint;
    QStringList m_details;
    int m_paintCount = 0;
};

} // namespace tokavane
