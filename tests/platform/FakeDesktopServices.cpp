// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the desktop's inhibitor services on a private session bus. It registers the services named on the
// command line (--portal, --gnome, --power-management), answers like them and prints one line per call on stdout:
//   portal.Inhibit <flags> <reason>            -> returns a request handle
//   portal.Request.Close <handle>
//   gnome.Inhibit <app> <xid> <flags> <reason> / gnome.Uninhibit <cookie>
//   pm.Inhibit <app> <reason> / pm.UnInhibit <cookie>
// and "ready" once every name is owned.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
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
    parser.addOptions({ portal, gnome, pm });
    parser.process(app);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        say(QStringLiteral("error no session bus"));
        return 1;
    }
    FakePortalInhibit portalObject;
    FakeGnomeSession gnomeObject;
    FakePowerManagement pmObject;
    if (parser.isSet(portal)) {
        bus.registerObject(
            QStringLiteral("/org/freedesktop/portal/desktop"), &portalObject, QDBusConnection::ExportAllSlots);
        if (!own(bus, QStringLiteral("org.freedesktop.portal.Desktop")))
            return 1;
    }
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
