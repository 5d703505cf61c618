// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

namespace tokavane::testing
{

/// The fake desktop services of FakeDesktopServices.cpp, started for one test on the private session bus with the
/// given options (--portal, --gnome, --global-shortcuts, ...). Ready once it owns every name it was asked for.
class FakeDesktop
{
public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

    explicit FakeDesktop(const QStringList &services)
    {
        m_process.setProgram(QStringLiteral(TOKAVANE_FAKE_DESKTOP));
        m_process.setArguments(services);
        m_process.start();
        m_ready = m_process.waitForStarted(10000) && nextLine() == QLatin1String("ready");
    }
    ~FakeDesktop()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
        // The next fake must find the names free again; the bus releases them a moment after the process dies.
        QDeadlineTimer deadline(5000);
        while (ownsAName() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    FakeDesktop(const FakeDesktop &) = delete;
    FakeDesktop &operator=(const FakeDesktop &) = delete;

    bool isReady() const { return m_ready; }

    /// The next line the fake printed, or empty after ten seconds without one.
    QString nextLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

    /// Makes the fake emit GlobalShortcuts.Activated (or Session.Closed) as the desktop would.
    void emitActivated(const QString &session, const QString &id)
    {
        control(QStringLiteral("EmitActivated"), { session, id });
    }
    void emitSessionClosed(const QString &session) { control(QStringLiteral("EmitSessionClosed"), { session }); }

private:
    static bool ownsAName()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!bus)
            return false;
        for (const char *name : { "org.freedesktop.portal.Desktop", "org.gnome.SessionManager",
                 "org.freedesktop.PowerManagement", "org.kde.kglobalaccel" }) {
            if (bus->isServiceRegistered(QLatin1String(name)).value())
                return true;
        }
        return false;
    }

    void control(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(portalService, QStringLiteral("/io/github/tokavane/FakeDesktop"),
                QStringLiteral("io.github.tokavane.FakeDesktop"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }

    QProcess m_process;
    bool m_ready = false;
};

} // namespace tokavane::testing
