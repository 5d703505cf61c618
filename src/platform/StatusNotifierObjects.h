// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/StatusNotifierTypes.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QObject>

// Declares the two objects that generated D-Bus adaptors call into, one for the tray item and one
// for its menu. Neither keeps state of its own: both hold a pointer to the StatusNotifierItem that
// created them and read its title, images, menu and revision at each request. Properties and slots
// serve what hosts ask for, and signals tell hosts what to read again. Property, slot and signal
// names are part of the bus interface, so renaming one breaks the link to its adaptor.
class QAction;

namespace tokavane
{

class StatusNotifierItem;

/// What /StatusNotifierItem serves: the properties, methods and signals of org.kde.StatusNotifierItem, for the
/// adaptor generated from dbus/org.kde.StatusNotifierItem.xml. Its signals are relayed by that adaptor.
class StatusNotifierItemObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // `item` becomes the QObject parent as well, so it deletes this object and m_item stays valid
    // for as long as requests are served.
    explicit StatusNotifierItemObject(StatusNotifierItem *item);

    QString category() const;
    QString id() const;
    QString title() const;
    QString status() const;
    int windowId() const { return 0; }
    // Shared by the icon name properties: with no name to look up in a theme, hosts are left with
    // the pixmaps.
    QString empty() const { return {}; }
    SniPixmapList iconPixmap() const;
    SniPixmapList noPixmaps() const { return {}; }
    SniToolTip toolTip() const;
    // False tells hosts that a primary click should call Activate() and not just open the menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const;

public Q_SLOTS:
    void Activate(int x, int y);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString &orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    // Not owned; this class is a friend and reads the item's private members through it.
    StatusNotifierItem *m_item;
};

/// What /MenuBar serves: com.canonical.dbusmenu over the entries of one flat QMenu, ids 1, 2, ... in order, for the
/// adaptor generated from dbus/com.canonical.dbusmenu.xml.
class DBusMenuObject : public QObject
{
    Q_OBJECT
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuObject(StatusNotifierItem *item);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    /// Tells hosts to ask for the layout again.
    void changed();

public Q_SLOTS:
    // Two values go back over the bus: the returned menu revision first, then `layout`, which is
    // overwritten whatever it held.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout);
    DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList &events);
    bool AboutToShow(int id);
    // The returned list names menus that need a new layout and is always empty here; ids without
    // an entry are appended to `idErrors`.
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItemList &updated, const DBusMenuItemKeysList &removed);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Null for the root id 0 and for any id outside the menu, so callers have to test the result.
    QAction *action(int id) const;
    // Builds the property map of one entry, limited to the names in `wanted` unless that is empty;
    // an unknown id gives an empty map.
    QVariantMap properties(int id, const QStringList &wanted) const;

    StatusNotifierItem *m_item;
};

} // namespace tokavane
