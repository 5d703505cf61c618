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
// --kglobalaccel stands in for KDE's shortcut daemon at /kglobalaccel:
//   kglobalaccel.doRegister <component>|<action>|<component name>|<action name>
//   kglobalaccel.setShortcut <action> <keys> <flags>   -> the keys back, or none with --kglobalaccel-taken
//   kglobalaccel.getComponent <component>              -> /component/<component with '_' for non-alphanumerics>
// and EmitShortcutPressed(component, action) on the control object sends the component's globalShortcutPressed.
// --logind stands in for logind's Inhibit on whatever bus DBUS_SESSION_BUS_ADDRESS names (the tests give it a second
// private bus as the "system" one): "logind.Inhibit <what> <who> <why> <mode>" returns the write end of a pipe, and
// "logind.released" follows once every copy of it is closed.
// --color-scheme=N adds the portal's Settings interface with org.freedesktop.appearance "color-scheme" = N (a uint32;
// --color-scheme-as-int sends it as an int32 instead, as some back-ends do); Read answers it wrapped in two variants,
// as xdg-desktop-portal does, and any other setting with the portal's NotFound error. EmitColorScheme(N) on the
// control object changes it and sends SettingChanged.
// --unresponsive owns the portal, GNOME, power-management and kglobalaccel names and then never answers anything.
// The control object is always there, under the name io.github.tokavane.FakeDesktop.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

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

QString componentPath(const QString &component)
{
    QString path = component;
    for (QChar &c : path) {
        if (!c.isLetterOrNumber())
            c = QLatin1Char('_');
    }
    return QStringLiteral("/component/") + path;
}

class FakeKGlobalAccel : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.KGlobalAccel")
public:
    explicit FakeKGlobalAccel(bool taken, QObject *parent = nullptr)
        : QObject(parent)
        , m_taken(taken)
    {
    }

public Q_SLOTS:
    void doRegister(const QStringList &action)
    {
        say(QStringLiteral("kglobalaccel.doRegister ") + action.join(QLatin1Char('|')));
    }
    QList<int> setShortcut(const QStringList &action, const QList<int> &keys, uint flags)
    {
        QStringList shown;
        for (int key : keys)
            shown << QString::number(key);
        say(QStringLiteral("kglobalaccel.setShortcut %1 %2 %3")
                .arg(action.value(1), shown.join(QLatin1Char(',')))
                .arg(flags));
        return m_taken ? QList<int>() : keys;
    }
    QDBusObjectPath getComponent(const QString &component)
    {
        say(QStringLiteral("kglobalaccel.getComponent ") + component);
        return QDBusObjectPath(componentPath(component));
    }

private:
    bool m_taken;
};

class FakeLogind : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    using QObject::QObject;

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        say(QStringLiteral("logind.Inhibit %1 %2 %3 %4").arg(what, who, why, mode));
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {};
        // The caller gets its own copy of the write end; ours goes once the reply is out.
        QDBusUnixFileDescriptor lock(ends[1]);
        ::close(ends[1]);
        auto *notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [notifier, fd = ends[0]] {
            char byte;
            if (::read(fd, &byte, 1) > 0)
                return;
            say(QStringLiteral("logind.released"));
            notifier->setEnabled(false);
            ::close(fd);
            notifier->deleteLater();
        });
        return lock;
    }
};

class FakeSettings : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
    Q_PROPERTY(uint version READ version)
public:
    FakeSettings(QObject *portal, uint scheme, bool asInt)
        : QDBusAbstractAdaptor(portal)
        , m_scheme(scheme)
        , m_asInt(asInt)
    {
    }
    uint version() const { return 1; }
    QVariant value() const { return m_asInt ? QVariant(int(m_scheme)) : QVariant(m_scheme); }
    void setScheme(uint scheme) { m_scheme = scheme; }

public Q_SLOTS:
    QDBusVariant Read(const QString &group, const QString &key, const QDBusMessage &message)
    {
        say(QStringLiteral("settings.Read %1 %2").arg(group, key));
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            message.setDelayedReply(true);
            QDBusConnection::sessionBus().send(
                message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                    QStringLiteral("Requested setting not found")));
            return {};
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(value())));
    }

private:
    uint m_scheme;
    bool m_asInt;
};

FakeSettings *settingsObject = nullptr;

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
    void EmitColorScheme(uint scheme)
    {
        if (!settingsObject)
            return;
        settingsObject->setScheme(scheme);
        QDBusMessage signal = QDBusMessage::createSignal(
            portalPath, QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(settingsObject->value()));
        QDBusConnection::sessionBus().send(signal);
    }
    void EmitShortcutPressed(const QString &component, const QString &action)
    {
        QDBusMessage signal = QDBusMessage::createSignal(componentPath(component),
            QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("globalShortcutPressed"));
        signal << component << action << qlonglong(12345);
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
    const QCommandLineOption kglobalaccelTaken(QStringLiteral("kglobalaccel-taken"));
    const QCommandLineOption logind(QStringLiteral("logind"));
    const QCommandLineOption unresponsive(QStringLiteral("unresponsive"));
    const QCommandLineOption colorScheme(QStringLiteral("color-scheme"), QString(), QStringLiteral("value"));
    const QCommandLineOption colorSchemeAsInt(QStringLiteral("color-scheme-as-int"));
    parser.addOptions({ portal, gnome, pm, shortcuts, sessionResponse, bindResponse, bindNone, sessionAsPath,
        kglobalaccel, kglobalaccelTaken, logind, unresponsive, colorScheme, colorSchemeAsInt });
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
    FakeKGlobalAccel kglobalaccelObject(parser.isSet(kglobalaccelTaken));
    FakeLogind logindObject;
    bus.registerObject(QStringLiteral("/io/github/tokavane/FakeDesktop"), &control, QDBusConnection::ExportAllSlots);
    if (!own(bus, QStringLiteral("io.github.tokavane.FakeDesktop")))
        return 1;
    const bool silent = parser.isSet(unresponsive);
    if (parser.isSet(shortcuts))
        new FakeGlobalShortcuts(&portalObject, parser.value(sessionResponse).toUInt(),
            parser.value(bindResponse).toUInt(), parser.isSet(bindNone), parser.isSet(sessionAsPath));
    if (parser.isSet(colorScheme))
        settingsObject
            = new FakeSettings(&portalObject, parser.value(colorScheme).toUInt(), parser.isSet(colorSchemeAsInt));
    if (parser.isSet(portal) || parser.isSet(shortcuts) || parser.isSet(colorScheme) || silent) {
        bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portalObject,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAdaptors);
        if (!own(bus, QStringLiteral("org.freedesktop.portal.Desktop")))
            return 1;
    }
    if (parser.isSet(kglobalaccel) || parser.isSet(kglobalaccelTaken) || silent) {
        bus.registerObject(QStringLiteral("/kglobalaccel"), &kglobalaccelObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.kde.kglobalaccel")))
            return 1;
    }
    if (parser.isSet(logind)) {
        bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &logindObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.freedesktop.login1")))
            return 1;
    }
    if (parser.isSet(gnome) || silent) {
        bus.registerObject(QStringLiteral("/org/gnome/SessionManager"), &gnomeObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.gnome.SessionManager")))
            return 1;
    }
    if (parser.isSet(pm) || silent) {
        bus.registerObject(
            QStringLiteral("/org/freedesktop/PowerManagement/Inhibit"), &pmObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.freedesktop.PowerManagement")))
            return 1;
    }
    say(QStringLiteral("ready"));
    if (silent) {
        // Calls to our objects wait for this thread, which never takes them: no answer ever comes.
        for (;;)
            ::pause();
    }
    return app.exec();
}

#include "FakeDesktopServices.moc"
