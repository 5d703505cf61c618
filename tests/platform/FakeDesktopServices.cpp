// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's inhibitor services on a private session bus. It registers the services named on the
// command line (--portal, --gnome, --power-management), answers like them and prints one line per call on stdout:
//   portal.Inhibit <flags> <reason>            -> returns a request handle
//   portal.Request.Close <handle>
//   gnome.Inhibit <app> <xid> <flags> <reason> / gnome.Uninhibit <cookie>
//   pm.Inhibit <app> <reason> / pm.UnInhibit <cookie>
// and "ready" once every name is owned.
//
// --global-shortcuts adds the portal's GlobalShortcuts interface (version 1) to the same portal object:
//   shortcuts.CreateSession <handle_token> <session_handle_token>
//   shortcuts.BindShortcuts <session> parent=<parent_window> <handle_token> <id>|<preferred_trigger>|<description>
//   shortcuts.Session.Close <session>
// Each request's Response is sent to the caller before the method's reply, as a quick portal may do; its code is 0
// unless --shortcuts-session-response=N or --shortcuts-bind-response=N say otherwise, and --shortcuts-bind-none
// answers the binding with an empty list. The session handle comes as a string, the way xdg-desktop-portal sends it,
// or with --shortcuts-session-path as an object path, the way its older documentation describes it. The test drives the
// desktop through io.github.tokavane.FakeDesktop at /io/github/tokavane/FakeDesktop: EmitActivated(session, id) and
// EmitSessionClosed(session).
// --kglobalaccel only owns KDE's shortcut daemon name, enough for the backend choice to see it.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <cstdio>

namespace
{

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

class FakeRequest : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public:
    FakeRequest(QString path, QObject *parent)
        : QObject(parent)
        , m_path(std::move(path))
    {
    }

public Q_SLOTS:
    void Close()
    {
        say(QStringLiteral("portal.Request.Close ") + m_path);
        QDBusConnection::sessionBus().unregisterObject(m_path);
        deleteLater();
    }

private:
    QString m_path;
};

class FakePortalInhibit : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")
public:
    using QObject::QObject;

public Q_SLOTS:
    QDBusObjectPath Inhibit(const QString &window, uint flags, const QVariantMap &options)
    {
        Q_UNUSED(window);
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/fake/t%1").arg(++m_serial);
        auto *request = new FakeRequest(path, this);
        QDBusConnection::sessionBus().registerObject(path, request, QDBusConnection::ExportAllSlots);
        say(QStringLiteral("portal.Inhibit %1 %2").arg(flags).arg(options.value(QStringLiteral("reason")).toString()));
        return QDBusObjectPath(path);
    }

private:
    int m_serial = 0;
};

class FakeGnomeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.SessionManager")
public:
    using QObject::QObject;

public Q_SLOTS:
    uint Inhibit(const QString &app, uint xid, const QString &reason, uint flags)
    {
        say(QStringLiteral("gnome.Inhibit %1 %2 %3 %4").arg(app).arg(xid).arg(flags).arg(reason));
        return ++m_cookie;
    }
    void Uninhibit(uint cookie) { say(QStringLiteral("gnome.Uninhibit %1").arg(cookie)); }

private:
    uint m_cookie = 40;
};

class FakePowerManagement : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PowerManagement.Inhibit")
public:
    using QObject::QObject;

public Q_SLOTS:
    uint Inhibit(const QString &app, const QString &reason)
    {
        say(QStringLiteral("pm.Inhibit %1 %2").arg(app, reason));
        return ++m_cookie;
    }
    void UnInhibit(uint cookie) { say(QStringLiteral("pm.UnInhibit %1").arg(cookie)); }

private:
    uint m_cookie = 70;
};

} // namespace

// At file scope: QtDBus finds a slot's parameter types by name, and "QList<ShortcutEntry>" must be that name.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

QDBusArgument &operator<<(QDBusArgument &argument, const ShortcutEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ShortcutEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(ShortcutEntry)

namespace
{

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");

// The portal's handle paths: .../<kind>/<caller's unique name without ':' and with '_' for '.'>/<token>.
QString handlePath(const QString &kind, const QString &caller, const QString &token)
{
    QString sender = caller.mid(caller.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

class FakeSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    FakeSession(QString path, QObject *parent)
        : QObject(parent)
        , m_path(std::move(path))
    {
    }

public Q_SLOTS:
    void Close()
    {
        say(QStringLiteral("shortcuts.Session.Close ") + m_path);
        QDBusConnection::sessionBus().unregisterObject(m_path);
        deleteLater();
    }

private:
    QString m_path;
};

class FakeGlobalShortcuts : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)
public:
    FakeGlobalShortcuts(QObject *portal, uint sessionResponse, uint bindResponse, bool bindNone, bool sessionAsPath)
        : QDBusAbstractAdaptor(portal)
        , m_sessionResponse(sessionResponse)
        , m_bindResponse(bindResponse)
        , m_bindNone(bindNone)
        , m_sessionAsPath(sessionAsPath)
    {
    }
    uint version() const { return 1; }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message)
    {
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        const QString sessionToken = options.value(QStringLiteral("session_handle_token")).toString();
        say(QStringLiteral("shortcuts.CreateSession %1 %2").arg(token, sessionToken));
        const QString session = handlePath(QStringLiteral("session"), message.service(), sessionToken);
        QVariantMap results;
        if (m_sessionResponse == 0) {
            QDBusConnection::sessionBus().registerObject(
                session, new FakeSession(session, this), QDBusConnection::ExportAllSlots);
            results[QStringLiteral("session_handle")]
                = m_sessionAsPath ? QVariant::fromValue(QDBusObjectPath(session)) : QVariant(session);
        }
        return respond(message, token, m_sessionResponse, results);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &session, const QList<ShortcutEntry> &shortcuts,
        const QString &parentWindow, const QVariantMap &options, const QDBusMessage &message)
    {
        const QString token = options.value(QStringLiteral("handle_token")).toString();
        QStringList described;
        QList<ShortcutEntry> bound;
        for (const ShortcutEntry &entry : shortcuts) {
            described << entry.id + QLatin1Char('|')
                    + entry.properties.value(QStringLiteral("preferred_trigger")).toString() + QLatin1Char('|')
                    + entry.properties.value(QStringLiteral("description")).toString();
            bound << ShortcutEntry{ entry.id,
                { { QStringLiteral("description"), entry.properties.value(QStringLiteral("description")) },
                    { QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+B") } } };
        }
        say(QStringLiteral("shortcuts.BindShortcuts %1 parent=%2 %3 %4")
                .arg(session.path(), parentWindow, token, described.join(QLatin1Char(' '))));
        QVariantMap results;
        if (m_bindResponse == 0)
            results[QStringLiteral("shortcuts")] = QVariant::fromValue(m_bindNone ? QList<ShortcutEntry>() : bound);
        return respond(message, token, m_bindResponse, results);
    }

private:
    // The Response goes out before the reply, so a client that subscribes only after the reply misses it.
    QDBusObjectPath respond(const QDBusMessage &message, const QString &token, uint code, const QVariantMap &results)
    {
        const QString request = handlePath(QStringLiteral("request"), message.service(), token);
        QDBusMessage response = QDBusMessage::createTargetedSignal(
            message.service(), request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << code << results;
        message.setDelayedReply(true);
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.send(response);
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        return QDBusObjectPath(request);
    }

    uint m_sessionResponse;
    uint m_bindResponse;
    bool m_bindNone;
    bool m_sessionAsPath;
};

class FakeDesktopControl : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.tokavane.FakeDesktop")
public:
    using QObject::QObject;

public Q_SLOTS:
    void EmitActivated(const QString &session, const QString &id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(12345) << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
    }
    void EmitSessionClosed(const QString &session)
    {
        QDBusMessage signal = QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
    }
};

bool own(QDBusConnection &bus, const QString &name)
{
    const auto reply = bus.interface()->registerService(name);
    return reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption portal(QStringLiteral("portal"));
    const QCommandLineOption gnome(QStringLiteral("gnome"));
    const QCommandLineOption pm(QStringLiteral("power-management"));
    const QCommandLineOption shortcuts(QStringLiteral("global-shortcuts"));
    const QCommandLineOption sessionResponse(
        QStringLiteral("shortcuts-session-response"), QString(), QStringLiteral("code"), QStringLiteral("0"));
    const QCommandLineOption bindResponse(
        QStringLiteral("shortcuts-bind-response"), QString(), QStringLiteral("code"), QStringLiteral("0"));
    const QCommandLineOption bindNone(QStringLiteral("shortcuts-bind-none"));
    const QCommandLineOption sessionAsPath(QStringLiteral("shortcuts-session-path"));
    const QCommandLineOption kglobalaccel(QStringLiteral("kglobalaccel"));
    parser.addOptions(
        { portal, gnome, pm, shortcuts, sessionResponse, bindResponse, bindNone, sessionAsPath, kglobalaccel });
    parser.process(app);
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<QList<ShortcutEntry>>();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("error no session bus"));
        return 1;
    }
    FakePortalInhibit portalObject;
    FakeGnomeSession gnomeObject;
    FakePowerManagement pmObject;
    FakeDesktopControl control;
    if (parser.isSet(shortcuts))
        new FakeGlobalShortcuts(&portalObject, parser.value(sessionResponse).toUInt(),
            parser.value(bindResponse).toUInt(), parser.isSet(bindNone), parser.isSet(sessionAsPath));
    if (parser.isSet(portal) || parser.isSet(shortcuts)) {
        bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portalObject,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
        bus.registerObject(
            QStringLiteral("/io/github/tokavane/FakeDesktop"), &control, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.freedesktop.portal.Desktop")))
            return 1;
    }
    if (parser.isSet(kglobalaccel) && !own(bus, QStringLiteral("org.kde.kglobalaccel")))
        return 1;
    if (parser.isSet(gnome)) {
        bus.registerObject(QStringLiteral("/org/gnome/SessionManager"), &gnomeObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.gnome.SessionManager")))
            return 1;
    }
    if (parser.isSet(pm)) {
        bus.registerObject(
            QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"), &pmObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.freedesktop.PowerManagement")))
            return 1;
    }
    say(QStringLiteral("ready"));
    return app.exec();
}

#include "FakeDesktopServices.moc"
