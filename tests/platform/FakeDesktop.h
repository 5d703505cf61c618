// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace tokavane::testing
{

/// The fake desktop services of FakeDesktopServices.cpp, started for one test on the private session bus with the
/// given options (--portal, --gnome, --global-shortcuts, ...). Ready once it owns every name it was asked for.
class FakeDesktop
{
public:
    static inline const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

    /// On the test's session bus, or on the bus at `busAddress` when one is given.
    explicit FakeDesktop(const QStringList &services, const QString &busAddress = {})
        : m_onSessionBus(busAddress.isEmpty())
    {
        if (!busAddress.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
            m_process.setProcessEnvironment(environment);
        }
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
        while (m_onSessionBus && ownsAName() && !deadline.hasExpired())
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
    /// Makes the fake portal's "color-scheme" `scheme` and sends its SettingChanged.
    void emitColorScheme(uint scheme) { control(QStringLiteral("EmitColorScheme"), { scheme }); }
    /// Makes the fake kglobalaccel send globalShortcutPressed for `action` of `component`.
    void emitShortcutPressed(const QString &component, const QString &action)
    {
        control(QStringLiteral("EmitShortcutPressed"), { component, action });
    }

private:
    static bool ownsAName()
    {
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!bus)
            return false;
        for (const char *name : { "org.freedesktop.portal.Desktop", "org.gnome.SessionManager",
                 "org.freedesktop.PowerManagement", "org.kde.kglobalaccel", "io.github.tokavane.FakeDesktop" }) {
            if (bus->isServiceRegistered(QLatin1String(name)).value())
                return true;
        }
        return false;
    }

    void control(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("io.github.tokavane.FakeDesktop"),
            QStringLiteral("/io/github/tokavane/FakeDesktop"), QStringLiteral("io.github.tokavane.FakeDesktop"),
            method);
        call.setArguments(arguments);
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    }

    QProcess m_process;
    bool m_onSessionBus;
    bool m_ready = false;
};

/// The longest time the event loop went without turning, measured with a timer that asks to fire every few ms.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setInterval(5);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(
            &m_timer, &QTimer::timeout, [this] { m_longestMs = std::max(m_longestMs, m_sinceLast.restart()); });
        m_sinceLast.start();
        m_timer.start();
    }
    /// Turns the event loop until `done` holds or `timeoutMs` pass; whether it held.
    template <typename Done>
    bool spinUntil(Done done, int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return done();
    }
    qint64 longestMs() const { return std::max(m_longestMs, m_sinceLast.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceLast;
    qint64 m_longestMs = 0;
};

} // namespace tokavane::testing
