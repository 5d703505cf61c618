// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/StatusNotifierItem.h"

#include "dbusmenu_adaptor.h"
#include "platform/StatusNotifierObjects.h"
#include "statusnotifieritem_adaptor.h"

#include <QAction>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QPointer>
#include <QtEndian>

// Puts a tray item and its menu on D-Bus and keeps them registered with whichever process owns the
// watcher name. The stream operators define the wire form of the structures; the two served
// objects answer hosts by reading the state kept in StatusNotifierItem, and its setters make them
// emit change signals. Incoming clicks go the other way and become signals of the item or triggers
// of menu actions. Registration is a chain of asynchronous calls: a watcher appears, the item
// registers, then it asks whether a host exists. A generation counter, raised at each change of
// watcher, discards late answers.
QDBusArgument &operator<<(QDBusArgument &argument, const SniPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order operator<< writes them, signature (iiay). The two must change
// together, as must each pair below: D-Bus structures carry no field names, so only position tells
// width from height.
const QDBusArgument &operator>>(const QDBusArgument &argument, SniPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Signature (sa(iiay)ss): the images go through the SniPixmap operators by way of the list, so
// that type has to be registered as well.
QDBusArgument &operator<<(QDBusArgument &argument, const SniToolTip &tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.images << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, SniToolTip &tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.images >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

// Signature (ia{sv}av). A D-Bus signature cannot be recursive, so each child travels inside a
// variant and this operator runs again for it.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The element type is stated outright so that an entry without children still writes a typed
    // empty array, "av".
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    // The target may already hold children from earlier use, and the loop below only appends.
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // The variant holds a child that is still marshalled; qdbus_cast runs this same operator
        // on it, one level further down.
        item.children << qdbus_cast<DBusMenuLayoutItem>(child.variant());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuItemKeys &keys)
{
    argument.beginStructure();
    argument << keys.id << keys.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuItemKeys &keys)
{
    argument.beginStructure();
    argument >> keys.id >> keys.properties;
    argument.endStructure();
    return argument;
}

// Signature (isvu): entry id, event name, event data, timestamp.
QDBusArgument &operator<<(QDBusArgument &argument, const DBusMenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, DBusMenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace tokavane
{

namespace
{

    const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
    const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    // Limit for each call to the bus or the watcher. A call that runs out finishes with an error,
    // which each caller reads differently: no watcher for NameHasOwner, not shown for the
    // registration, host present for the host query.
    constexpr int callTimeoutMs = 5000;

    // Has to run before the adaptors are created and the objects exported, since QtDBus needs the
    // signatures of these types to describe and call their methods. The static initialiser does
    // the work once per process, however many items are created.
    void registerTypes()
    {
        static const bool registered = [] {
            // Element types come before the lists and structures built from them, so that their
            // signatures are known when a container's is worked out.
            qDBusRegisterMetaType<SniPixmap>();
            qDBusRegisterMetaType<SniPixmapList>();
            qDBusRegisterMetaType<SniToolTip>();
            qDBusRegisterMetaType<DBusMenuLayoutItem>();
            qDBusRegisterMetaType<DBusMenuItem>();
            qDBusRegisterMetaType<DBusMenuItemList>();
            qDBusRegisterMetaType<DBusMenuItemKeys>();
            qDBusRegisterMetaType<DBusMenuItemKeysList>();
            qDBusRegisterMetaType<DBusMenuEvent>();
            qDBusRegisterMetaType<DBusMenuEventList>();
            // The adaptors' signatures spell the lists by these names, and QtDBus looks parameter types up by
            // name: without the aliases EventGroup and ItemsPropertiesUpdated are left out of the interface.
            qRegisterMetaType<DBusMenuItemList>("DBusMenuItemList");
            qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
            qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
            return true;
        }();
        Q_UNUSED(registered);
    }

    // Turns an image into the pixel layout hosts read: four bytes per pixel, alpha first, rows
    // without gaps. A 22 x 22 image gives 22 * 22 * 4 = 1936 bytes, and a null image gives 0 x 0
    // with no bytes.
    SniPixmap wirePixmap(const QImage &image)
    {
        // Format_ARGB32 has straight, not premultiplied, alpha and one quint32 per pixel, which
        // the cast of each scan line below relies on.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        SniPixmap pixmap{ argb.width(), argb.height(), {} };
        // Widened to qsizetype before multiplying, so that the product is not computed in int.
        pixmap.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixmap.pixels.data());
        for (int y = 0; y < argb.height(); ++y) {
            // Each pixel is written in big-endian order whatever the machine's own: 0xFF102030
            // becomes the bytes FF 10 20 30.
            const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x, out += 4)
                qToBigEndian(line[x], out);
        }
        return pixmap;
    }

    // Qt marks mnemonics with '&', dbusmenu with '_'.
    QString dbusMenuLabel(QString text)
    {
        // Literal underscores are doubled first, before any mnemonic underscore is added; doing it
        // afterwards would double the markers too. "Save_as" becomes "Save__as" and "&Quit"
        // becomes "_Quit".
        text.replace(QLatin1Char('_'), QStringLiteral("__"));
        QString label;
        for (qsizetype i = 0; i < text.size(); ++i) {
            // A pair "&&" stands for one literal ampersand, so "A && B" becomes "A & B". An '&' at
            // the very end has no letter to mark and is copied as it is by the line after this
            // block.
            if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) {
                ++i;
                label += text.at(i) == QLatin1Char('&') ? QStringLiteral("&") : QStringLiteral("_") + text.at(i);
                continue;
            }
            label += text.at(i);
        }
        return label;
    }

} // namespace

StatusNotifierItemObject::StatusNotifierItemObject(StatusNotifierItem *item)
    : QObject(item)
    , m_item(item)
{
}

QString StatusNotifierItemObject::category() const
{
    return QStringLiteral("ApplicationStatus");
}

QString StatusNotifierItemObject::id() const
{
    return m_item->m_id;
}

QString StatusNotifierItemObject::title() const
{
    return m_item->m_title;
}

QString StatusNotifierItemObject::status() const
{
    return QStringLiteral("Active");
}

SniPixmapList StatusNotifierItemObject::iconPixmap() const
{
    // One entry per size, in the order given to setIcon(). The pixels are converted anew at each
    // read of the property, so nothing has to be invalidated when the icon changes.
    SniPixmapList list;
    for (const QImage &image : m_item->m_images)
        list << wirePixmap(image);
    return list;
}

SniToolTip StatusNotifierItemObject::toolTip() const
{
    // Icon name and images stay empty; the item's title is the heading and the text from
    // setToolTip() the body.
    return { QString(), {}, m_item->m_title, m_item->m_toolTip };
}

QDBusObjectPath StatusNotifierItemObject::menu() const
{
    return QDBusObjectPath(QLatin1String(StatusNotifierItem::menuPath));
}

// Leave the D-Bus dispatch first: what a click does runs on the next turn of the event loop.
void StatusNotifierItemObject::Activate(int x, int y)
{
    QMetaObject::invokeMethod(
        m_item, [item = m_item, x, y] { Q_EMIT item->activated(QPoint(x, y)); }, Qt::QueuedConnection);
}

void StatusNotifierItemObject::SecondaryActivate(int x, int y)
{
    Activate(x, y);
}

void StatusNotifierItemObject::ContextMenu(int x, int y)
{
    // Queued for the same reason as in Activate(): a slot that opens a menu could otherwise hold
    // up the D-Bus reply. With m_item as context, the call is dropped if the item is destroyed
    // first.
    QMetaObject::invokeMethod(
        m_item, [item = m_item, x, y] { Q_EMIT item->contextMenuRequested(QPoint(x, y)); }, Qt::QueuedConnection);
}

void StatusNotifierItemObject::Scroll(int, const QString &) { }

DBusMenuObject::DBusMenuObject(StatusNotifierItem *item)
    : QObject(item)
    , m_item(item)
{
}

void DBusMenuObject::changed()
{
    // The revision is raised before it is sent, so the first change announces 2, the number
    // GetLayout() then returns. Parent 0 is the root: the whole menu is to be fetched again.
    Q_EMIT LayoutUpdated(++m_item->m_menuRevision, 0);
}

// Id 0 is the root, which is no QAction; ids from 1 are positions in the menu. For a menu of three
// actions, parent 0 with depth -1 gives children 1, 2 and 3, while depth 0 gives the root alone.
// An id that matches no entry yields a layout with empty properties.
uint DBusMenuObject::GetLayout(
    int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayoutItem &layout)
{
    layout = DBusMenuLayoutItem{ parentId, {}, {} };
    if (parentId == 0) {
        layout.properties[QStringLiteral("children-display")] = QStringLiteral("submenu");
        if (recursionDepth != 0) {
            const QList<QAction *> actions = m_item->m_menu->actions();
            // Children get empty child lists because the menu is treated as flat, so any depth
            // other than 0 has the same result.
            for (int i = 0; i < actions.size(); ++i)
                layout.children << DBusMenuLayoutItem{ i + 1, properties(i + 1, propertyNames), {} };
        }
    } else {
        layout.properties = properties(parentId, propertyNames);
    }
    return m_item->m_menuRevision;
}

DBusMenuItemList DBusMenuObject::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemList items;
    for (int id : ids) {
        // Ids without an entry, such as those a host remembers from a longer menu, are left out of
        // the answer.
        if (action(id))
            items << DBusMenuItem{ id, properties(id, propertyNames) };
    }
    return items;
}

QDBusVariant DBusMenuObject::GetProperty(int id, const QString &name)
{
    return QDBusVariant(properties(id, { name }).value(name));
}

void DBusMenuObject::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    // Emitted directly, not queued, so that directly connected slots can refresh the menu before
    // the host gets its reply.
    if (id == 0 && eventId == QLatin1String("opened"))
        Q_EMIT m_item->menuOpening();
    if (eventId != QLatin1String("clicked"))
        return;
    // The id is resolved now, while it still means the entry the host showed; by the next event
    // loop turn the menu may have been refilled. QPointer turns null if the action is deleted in
    // between, hence the second test in the lambda.
    QPointer<QAction> target = action(id);
    if (!target || target->isSeparator() || !target->isEnabled())
        return;
    QMetaObject::invokeMethod(
        m_item,
        [target] {
            if (target)
                target->trigger();
        },
        Qt::QueuedConnection);
}

QList<int> DBusMenuObject::EventGroup(const DBusMenuEventList &events)
{
    QList<int> unknown;
    for (const DBusMenuEvent &event : events) {
        if (action(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
        else
            unknown << event.id;
    }
    return unknown;
}

bool DBusMenuObject::AboutToShow(int id)
{
    if (id == 0)
        Q_EMIT m_item->menuOpening();
    // False tells the host that it need not fetch the layout again on account of this call;
    // changes are announced through LayoutUpdated instead.
    return false;
}

QList<int> DBusMenuObject::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (int id : ids) {
        if (id == 0)
            Q_EMIT m_item->menuOpening();
        else if (!action(id))
            idErrors << id;
    }
    return {};
}

// Ids are positions plus one, with separators and hidden actions counted: in a menu of four, id 4
// is actions.at(3), while 0 and 5 give null. Adding or removing an action therefore shifts the ids
// after it, and menuChanged() has to follow.
QAction *DBusMenuObject::action(int id) const
{
    const QList<QAction *> actions = m_item->m_menu->actions();
    return id >= 1 && id <= actions.size() ? actions.at(id - 1) : nullptr;
}

// Only values that differ from the dbusmenu defaults are listed, so a missing "enabled" or
// "visible" means true. An empty `wanted` asks for everything; otherwise names the entry has no
// value for are skipped.
QVariantMap DBusMenuObject::properties(int id, const QStringList &wanted) const
{
    QVariantMap all;
    const QAction *entry = action(id);
    if (!entry)
        return all;
    if (entry->isSeparator()) {
        all[QStringLiteral("type")] = QStringLiteral("separator");
    } else {
        all[QStringLiteral("label")] = dbusMenuLabel(entry->text());
        if (!entry->isEnabled())
            all[QStringLiteral("enabled")] = false;
    }
    if (!entry->isVisible())
        all[QStringLiteral("visible")] = false;
    if (wanted.isEmpty())
        return all;
    QVariantMap chosen;
    for (const QString &name : wanted) {
        if (all.contains(name))
            chosen[name] = all.value(name);
    }
    return chosen;
}

// `menu` must outlive the item, since each menu request reads it through the stored pointer. The
// tooltip starts out as the title, so setToolTip() with that same text sends nothing.
StatusNotifierItem::StatusNotifierItem(
    const QString &id, const QString &title, QMenu *menu, QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_id(id)
    , m_title(title)
    , m_toolTip(title)
    , m_menu(menu)
    , m_itemObject(new StatusNotifierItemObject(this))
    , m_menuObject(new DBusMenuObject(this))
    , m_watcher(
          new QDBusServiceWatcher(QLatin1String(watcherService), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    // Types first, then adaptors, then export: ExportAdaptors publishes the adaptors attached to
    // each object. An adaptor is a child of its object and is deleted with it.
    registerTypes();
    new StatusNotifierItemAdaptor(m_itemObject);
    new DBusMenuAdaptor(m_menuObject);
    // Without a bus the item stays inert: it is never shown and watcherPresenceChanged is not
    // emitted.
    if (!m_bus.isConnected())
        return;
    m_bus.registerObject(QLatin1String(itemPath), m_itemObject, QDBusConnection::ExportAdaptors);
    m_bus.registerObject(QLatin1String(menuPath), m_menuObject, QDBusConnection::ExportAdaptors);
    // A panel restart may hand the name straight from one process to the next: register with each new owner.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString &, const QString &, const QString &owner) {
            if (owner.isEmpty())
                watcherGone();
            else
                watcherAppeared();
        });
    m_bus.connect(QLatin1String(watcherService), watcherPath, watcherInterface,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(askWhetherAHostIsThere()));

    // Is a watcher there already? Asked, not waited for.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("NameHasOwner"));
    hasOwner.setArguments({ QLatin1String(watcherService) });
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(hasOwner, callTimeoutMs), this);
    // The owner-change connection was made before this question was asked, so no change slips
    // between the two. If one has arrived meanwhile, the generation has moved on from the captured
    // value and this older answer is ignored.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation = m_generation] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (generation != m_generation)
            return;
        // An error or a timeout counts as no watcher. The signal is sent even though
        // m_watcherPresent was false already, because listeners wait for this first answer.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
            && reply.arguments().constFirst().toBool())
            watcherAppeared();
        else
            Q_EMIT watcherPresenceChanged(false);
    });
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!m_bus.isConnected())
        return;
    m_bus.unregisterObject(QLatin1String(itemPath));
    m_bus.unregisterObject(QLatin1String(menuPath));
}

void StatusNotifierItem::setIcon(const QList<QImage> &images)
{
    m_images = images;
    Q_EMIT m_itemObject->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &text)
{
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    Q_EMIT m_itemObject->NewToolTip();
}

void StatusNotifierItem::menuChanged()
{
    m_menuObject->changed();
}

// Also runs when the name passes straight from one owner to another. Presence is then unchanged
// and not announced again, but the new owner knows nothing of the item, so registration is
// repeated.
void StatusNotifierItem::watcherAppeared()
{
    const int generation = ++m_generation;
    const bool wasPresent = m_watcherPresent;
    m_watcherPresent = true;
    if (!wasPresent)
        Q_EMIT watcherPresenceChanged(true);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(watcherService), watcherPath, watcherInterface, QStringLiteral("RegisterStatusNotifierItem"));
    // Our unique name: the watcher finds the item at /StatusNotifierItem there.
    call.setArguments({ m_bus.baseService() });
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation] {
        pending->deleteLater();
        if (generation != m_generation)
            return;
        if (pending->isError()) {
            // The watcher refused or did not answer in time. It still counts as present; only the
            // item is not shown.
            setShown(false);
            return;
        }
        askWhetherAHostIsThere();
    });
}

// Reached after a successful registration and also from the watcher's StatusNotifierHostRegistered
// signal, which covers a host that starts later than the watcher. It leaves the generation alone,
// since the watcher is still the same one.
void StatusNotifierItem::askWhetherAHostIsThere()
{
    if (!m_watcherPresent)
        return;
    const int generation = m_generation;
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(watcherService), watcherPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({ watcherInterface, QStringLiteral("IsStatusNotifierHostRegistered") });
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(get, callTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending, generation] {
        pending->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusMessage reply = pending->reply();
        // A watcher that does not say is taken at its word of having registered us.
        const bool host = reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()
            || qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool();
        setShown(host);
    });
}

void StatusNotifierItem::watcherGone()
{
    // Raised first, so that replies still on their way from the lost watcher cannot mark the item
    // as shown again.
    ++m_generation;
    const bool wasPresent = m_watcherPresent;
    m_watcherPresent = false;
    setShown(false);
    if (wasPresent)
        Q_EMIT watcherPresenceChanged(false);
}

// The one place that changes m_shown, so shownChanged is emitted for real changes only, with
// isShown() already giving the new value.
void StatusNotifierItem::setShown(bool shown)
{
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged(shown);
}

} // namespace tokavane
