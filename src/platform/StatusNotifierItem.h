// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

class QMenu;
class QDBusServiceWatcher;

namespace tokavane
{

class DBusMenuObject;
class StatusNotifierItemObject;

/// The indicator as a freedesktop StatusNotifierItem of our own, with its menu exported over com.canonical.dbusmenu.
/// It follows org.kde.StatusNotifierWatcher on the bus: registered when the watcher is there at the start, when it
/// turns up later and again each time it comes back. Every call to the watcher is asynchronous. Main thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    static constexpr auto watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr auto itemPath = "/StatusNotifierItem";
    static constexpr auto menuPath = "/MenuBar";

    /// Exports `menu` (kept by the caller) on `bus` and starts following the watcher.
    StatusNotifierItem(const QString &id, const QString &title, QMenu *menu,
        QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    /// The icon at each size painted; hosts pick the one nearest the size they draw.
    void setIcon(const QList<QImage> &images);
    void setToolTip(const QString &text);
    /// Tells hosts that the menu's entries (texts, enabled states) changed.
    void menuChanged();

    /// Registered with a watcher that has a host to show the item.
    bool isShown() const { return m_shown; }
    /// Whether a watcher owns its name, as far as we know yet.
    bool isWatcherPresent() const { return m_watcherPresent; }

Q_SIGNALS:
    void shownChanged(bool shown);
    /// Told once the bus has said whether a watcher is there, and again at every change.
    void watcherPresenceChanged(bool present);
    /// A click on the item, at a screen position the host chose (possibly 0, 0).
    void activated(const QPoint &at);
    /// The host asks us to show the menu ourselves (it has no dbusmenu support).
    void contextMenuRequested(const QPoint &at);
    /// The host is about to show the menu it draws (AboutToShow or the "opened" event of its root).
    void menuOpening();

private:
    friend class StatusNotifierItemObject;
    friend class DBusMenuObject;

    void watcherAppeared();
    void watcherGone();
    void setShown(bool shown);

private Q_SLOTS:
    void askWhetherAHostIsThere();

private:
    QDBusConnection m_bus;
    QString m_id;
    QString m_title;
    QString m_toolTip;
    QList<QImage> m_images;
    QMenu *m_menu;
    uint m_menuRevision = 1;
    StatusNotifierItemObject *m_itemObject;
    DBusMenuObject *m_menuObject;
    QDBusServiceWatcher *m_watcher;
    bool m_watcherPresent = false;
    bool m_shown = false;
    // Answers about an earlier watcher are dropped.
    int m_generation = 0;
};

} // namespace tokavane
