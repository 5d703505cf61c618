// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/GlobalShortcut_portal.h"

#include "platform/DesktopPortal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <algorithm>

namespace
{

// One entry of the portal's a(sa{sv}) shortcut lists: an id and its properties.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};

// Writes both members as one structure in the order of the signature (sa{sv}). Qt also derives the
// type's D-Bus signature from this operator, and the reading operator below must keep the same
// order.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcutEntry)

namespace tokavane
{

namespace
{

    using DesktopPortal::desktopPath;
    using DesktopPortal::requestInterface;
    using DesktopPortal::service;
    const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
    const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
    // Sent when binding, then looked for in the portal's answer and compared in each activation,
    // so all three must use this one value.
    const QString shortcutId = QStringLiteral("toggle-popover");
    constexpr uint responseSuccess = 0;

    // The static's initializer runs once per process, however many shortcuts are created. It has
    // to run before a shortcut list is put into a message, because Qt cannot marshal a type it
    // does not know.
    void registerTypes()
    {
        static const bool registered = [] {
            qDBusRegisterMetaType<PortalShortcutEntry>();
            qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
            return true;
        }();
        Q_UNUSED(registered);
    }

    // Portals hand the session handle back as a string; some send an object path.
    QString pathOf(const QVariant &value)
    {
        if (value.metaType() == QMetaType::fromType<QDBusObjectPath>())
            return qvariant_cast<QDBusObjectPath>(value).path();
        return value.toString();
    }

    QList<PortalShortcutEntry> shortcutsOf(const QVariant &value)
    {
        // Nested structures come off the bus as a still encoded QDBusArgument. A value of an
        // unrelated type ends up as an empty list, which onBindResponse() takes for a refusal.
        if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            return qdbus_cast<QList<PortalShortcutEntry>>(qvariant_cast<QDBusArgument>(value));
        return qvariant_cast<QList<PortalShortcutEntry>>(value);
    }

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject *parent)
    : GlobalShortcut(parent)
    , m_bus(std::move(bus))
{
    registerTypes();
}

// Withdraws whatever is under way: first the open request, if there is one, then the session.
PortalGlobalShortcut::~PortalGlobalShortcut()
{
    if (!m_bus.isConnected())
        return;
    // Nobody waits for these answers; the portal drops the dialog and the binding.
    if (!m_requestPath.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(service, m_requestPath, requestInterface, QStringLiteral("Close")));
    releaseSession(true);
}

void PortalGlobalShortcut::checkAvailability(
    const QDBusConnection &bus, QObject *context, std::function<void(bool)> answer, int timeoutMs)
{
    // Queued, so that the caller gets its answer from the event loop here as well.
    if (!bus.isConnected()) {
        QMetaObject::invokeMethod(
            context, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, desktopPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({ shortcutsInterface, QStringLiteral("version") });
    // `context` is parent of the watcher and receiver of the signal, so deleting it drops both the
    // wait and the answer.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            answer(false);
            return;
        }
        bool ok = false;
        // Properties.Get wraps the value in a variant of its own, hence the double unwrapping.
        // Version 2 gives true; 0 or something that is not a number gives false.
        const uint version = qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toUInt(&ok);
        answer(ok && version >= 1);
    });
}

// Moves from idle through creatingSession and binding to active, each step started by the Response
// to the one before. Any step can end in refused, which is final for this object. A repeated call
// starts nothing and only tells whether the shortcut is still asked for or held.
bool PortalGlobalShortcut::registerShortcut()
{
    if (m_state != State::idle)
        return m_state != State::refused;
    // The connection's unique name is needed as well, because requestPath() builds the expected
    // path from it.
    if (!m_bus.isConnected() || m_bus.baseService().isEmpty())
        return false;
    m_state = State::creatingSession;
    const QString token = nextToken();
    // The first token names the Request object, the second the session; only the first goes into
    // the path to listen on.
    const QVariantMap options{
        { QStringLiteral("handle_token"), token },
        { QStringLiteral("session_handle_token"), nextToken() },
    };
    startRequest(
        QStringLiteral("CreateSession"), { options }, requestPath(token), SLOT(onSessionResponse(uint, QVariantMap)));
    // startRequest() can refuse before it returns, when the subscription fails;
    // registrationFinished(false) has then already been emitted.
    return m_state != State::refused;
}

QString PortalGlobalShortcut::nextToken()
{
    // Unique per connection, which is all the portal asks; the counter is shared so that two instances on one bus
    // never collide.
    static int serial = 0;
    return QStringLiteral("tokavane%1").arg(++serial);
}

// Predicts where the portal will put the Request object. For the connection ":1.42" and the token
// "tokavane1" the path ends in "/request/1_42/tokavane1": the colon goes and dots become
// underscores.
QString PortalGlobalShortcut::requestPath(const QString &token) const
{
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return desktopPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Remembers path and slot together, because disconnecting needs the same pair. There is room for
// one request only, so the previous one must be unwatched first.
bool PortalGlobalShortcut::watchRequest(const QString &path, ResponseSlot slot)
{
    m_requestPath = path;
    m_requestSlot = slot;
    return m_bus.connect(service, path, requestInterface, QStringLiteral("Response"), this, slot);
}

// An empty m_requestPath means that no request is open; the destructor and the reply handler in
// startRequest() rely on that.
void PortalGlobalShortcut::unwatchRequest()
{
    if (!m_requestPath.isEmpty())
        m_bus.disconnect(service, m_requestPath, requestInterface, QStringLiteral("Response"), this, m_requestSlot);
    m_requestPath.clear();
    m_requestSlot = nullptr;
}

void PortalGlobalShortcut::startRequest(
    const QString &method, const QVariantList &arguments, const QString &expectedPath, ResponseSlot slot)
{
    // Listen before asking: the portal may answer on the Request object before its reply to the call arrives.
    if (!watchRequest(expectedPath, slot)) {
        // Clears the path that watchRequest() stored even though its subscription failed, so that
        // the destructor does not try to close it.
        unwatchRequest();
        finish(State::refused);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, desktopPath, shortcutsInterface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expectedPath, slot] {
        watcher->deleteLater();
        // The Response may already have come and moved us on to the next step.
        if (m_requestPath != expectedPath)
            return;
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // A reply that carries something other than an object path is an error here too.
        if (reply.isError()) {
            unwatchRequest();
            finish(State::refused);
            return;
        }
        // Portals older than the handle_token convention choose their own path.
        const QString handle = reply.value().path();
        if (!handle.isEmpty() && handle != expectedPath) {
            unwatchRequest();
            watchRequest(handle, slot);
        }
    });
}

// The request is over whatever the answer says, so it is unwatched before anything else.
// bindShortcuts() later stores its own request in the same two members.
void PortalGlobalShortcut::onSessionResponse(uint response, const QVariantMap &results)
{
    unwatchRequest();
    if (m_state != State::creatingSession)
        return;
    const QString session = pathOf(results.value(QStringLiteral("session_handle")));
    if (response != responseSuccess || session.isEmpty()) {
        finish(State::refused);
        return;
    }
    // Stored before subscribing, since Closed is listened for on this path and releaseSession()
    // needs it to undo that.
    m_session = session;
    // Activated comes from the portal's shared object, not from the session, which is why
    // onActivated() compares the session path itself.
    m_bus.connect(service, desktopPath, shortcutsInterface, QStringLiteral("Activated"), this,
        SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    m_bus.connect(
        service, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
    m_listening = true;
    bindShortcuts();
}

void PortalGlobalShortcut::bindShortcuts()
{
    // Set before the request goes out, because onBindResponse() ignores an answer that arrives in
    // any other state.
    m_state = State::binding;
    const PortalShortcutEntry entry{ shortcutId,
        {
            { QStringLiteral("description"),
                QCoreApplication::translate("tokavane::GlobalShortcut", "Open or close Tokavane") },
            { QStringLiteral("preferred_trigger"), QStringLiteral("CTRL+ALT+b") },
        } };
    const QString token = nextToken();
    // The order is fixed by the portal's method: session, shortcuts, parent window, options.
    const QVariantList arguments{
        QVariant::fromValue(QDBusObjectPath(m_session)),
        QVariant::fromValue(QList<PortalShortcutEntry>{ entry }),
        QString(), // no parent window: the app has none open at launch
        QVariantMap{ { QStringLiteral("handle_token"), token } },
    };
    startRequest(
        QStringLiteral("BindShortcuts"), arguments, requestPath(token), SLOT(onBindResponse(uint, QVariantMap)));
}

void PortalGlobalShortcut::onBindResponse(uint response, const QVariantMap &results)
{
    unwatchRequest();
    if (m_state != State::binding)
        return;
    if (response != responseSuccess) {
        finish(State::refused);
        return;
    }
    // The answer lists what the desktop bound; a list without our id means the user left it out.
    const auto bound = results.constFind(QStringLiteral("shortcuts"));
    // A successful answer without any list is accepted as bound; the description then stays empty
    // and triggerText() falls back to the default keys.
    if (bound != results.constEnd()) {
        const QList<PortalShortcutEntry> shortcuts = shortcutsOf(*bound);
        const auto ours = std::find_if(shortcuts.cbegin(), shortcuts.cend(),
            [](const PortalShortcutEntry &shortcut) { return shortcut.id == shortcutId; });
        if (ours == shortcuts.cend()) {
            finish(State::refused);
            return;
        }
        m_triggerDescription = ours->properties.value(QStringLiteral("trigger_description")).toString();
    }
    finish(State::active);
}

void PortalGlobalShortcut::onActivated(
    const QDBusObjectPath &session, const QString &id, qulonglong, const QVariantMap &)
{
    // Drops signals that come before binding has finished, belong to another session or name
    // another shortcut.
    if (m_state != State::active || session.path() != m_session || id != shortcutId)
        return;
    // Leave the D-Bus dispatch first; the action runs on the next turn of the event loop.
    QMetaObject::invokeMethod(this, &GlobalShortcut::activated, Qt::QueuedConnection);
}

// Can come while binding is still waiting for its answer as well as after it succeeded, so an open
// request is dropped too.
void PortalGlobalShortcut::onSessionClosed(const QVariantMap &)
{
    // The desktop ended the session (the user revoked it, or the portal restarted): nothing is bound any more.
    unwatchRequest();
    // No Close is sent to a session that is already gone. This also empties m_session, so the
    // release inside finish() finds nothing left to do.
    releaseSession(false);
    finish(State::refused);
}

// Can be called repeatedly: m_listening guards the disconnects and an empty m_session the Close.
// The path is cleared last because both steps use it.
void PortalGlobalShortcut::releaseSession(bool close)
{
    if (m_listening) {
        m_bus.disconnect(service, desktopPath, shortcutsInterface, QStringLiteral("Activated"), this,
            SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        m_bus.disconnect(
            service, m_session, sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)));
        m_listening = false;
    }
    if (close && !m_session.isEmpty() && m_bus.isConnected())
        m_bus.send(QDBusMessage::createMethodCall(service, m_session, sessionInterface, QStringLiteral("Close")));
    m_session.clear();
}

// The one place where an attempt ends or a granted shortcut is lost.
void PortalGlobalShortcut::finish(State state)
{
    // A session without our binding is of no use; let the desktop forget it.
    if (state != State::active)
        releaseSession(true);
    // A second refusal is not reported again, so listeners hear of each outcome once.
    if (m_state == state)
        return;
    // Changed before the signal, so that slots asking state() or isActive() see the new value.
    m_state = state;
    Q_EMIT registrationFinished(state == State::active);
}

} // namespace tokavane
