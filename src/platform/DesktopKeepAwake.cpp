// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopKeepAwake.h"

#include "platform/DesktopPortal.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

namespace tokavane
{

namespace
{

    // Holds one suspend inhibitor through the first of four D-Bus mechanisms to grant it: the
    // portal, GNOME's session manager, the PowerManagement service, then logind. begin() asks
    // without blocking, and an error, a timeout or an unusable answer makes ask() continue with
    // the mechanism after() names. A grant leaves behind what its release needs: a request path, a
    // cookie or a file descriptor. end() picks the release by m_mechanism, which is none unless
    // something is held, while m_calls exists only as long as a question is open.
    constexpr uint suspendFlag = 4;
    const QString appName = QStringLiteral("Tokavane");

    const QString gnomeService = QStringLiteral("org.gnome.SessionManager");
    const QString gnomePath = QStringLiteral("/org/gnome/SessionManager");
    const QString pmService = QStringLiteral("org.freedesktop.PowerManagement");
    const QString pmPath = QStringLiteral("/org/freedesktop/PowerManagement/Inhibit");
    const QString pmInterface = QStringLiteral("org.freedesktop.PowerManagement.Inhibit");

    // The argument types form the D-Bus signature, so they must match each service's method
    // exactly; a mismatch is answered with an error and would read as a refusal.
    QDBusMessage inhibitCall(DesktopKeepAwake::Mechanism mechanism, const QString &reason)
    {
        using Mechanism = DesktopKeepAwake::Mechanism;
        QDBusMessage call;
        switch (mechanism) {
        case Mechanism::portal:
            call = QDBusMessage::createMethodCall(DesktopPortal::service, DesktopPortal::desktopPath,
                QStringLiteral("org.freedesktop.portal.Inhibit"), QStringLiteral("Inhibit"));
            call.setArguments({ QString(), suspendFlag, QVariantMap{ { QStringLiteral("reason"), reason } } });
            break;
        case Mechanism::gnomeSession:
            call = QDBusMessage::createMethodCall(gnomeService, gnomePath, gnomeService, QStringLiteral("Inhibit"));
            // The cast matters: a plain 0 would be sent as a signed integer, where the method
            // takes an unsigned one.
            call.setArguments({ appName, uint(0), reason, suspendFlag });
            break;
        case Mechanism::powerManagement:
            call = QDBusMessage::createMethodCall(pmService, pmPath, pmInterface, QStringLiteral("Inhibit"));
            call.setArguments({ appName, reason });
            break;
        case Mechanism::logind:
            call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                QStringLiteral("Inhibit"));
            // A "block" lock holds sleep off until it is released; logind's "delay" kind would
            // only postpone it briefly.
            call.setArguments({ QStringLiteral("sleep"), appName, reason, QStringLiteral("block") });
            break;
        case Mechanism::none:
            break;
        }
        return call;
    }

    // Defines the order of the chain. Logind is last, and none leads to none, so a walk along it
    // always ends.
    DesktopKeepAwake::Mechanism after(DesktopKeepAwake::Mechanism mechanism)
    {
        using Mechanism = DesktopKeepAwake::Mechanism;
        switch (mechanism) {
        case Mechanism::portal:
            return Mechanism::gnomeSession;
        case Mechanism::gnomeSession:
            return Mechanism::powerManagement;
        case Mechanism::powerManagement:
            return Mechanism::logind;
        case Mechanism::logind:
        case Mechanism::none:
            break;
        }
        return Mechanism::none;
    }

} // namespace

// The system bus is passed as a function so that it is opened only if the chain gets as far as
// logind.
DesktopKeepAwake::DesktopKeepAwake(QDBusConnection session, SystemBus system, int callTimeoutMs)
    : m_session(std::move(session))
    , m_systemSource(system ? std::move(system) : SystemBus([] { return QDBusConnection::systemBus(); }))
    , m_callTimeoutMs(callTimeoutMs)
{
}

DesktopKeepAwake::~DesktopKeepAwake()
{
    end();
}

void DesktopKeepAwake::begin(const QString &reason, Answer answer)
{
    if (m_mechanism != Mechanism::none || m_calls) {
        // Already held (or being asked for): one inhibitor at most.
        if (m_mechanism != Mechanism::none)
            answer(true);
        return;
    }
    m_reason = reason;
    m_answer = std::move(answer);
    m_calls = std::make_unique<QObject>();
    ask(Mechanism::portal);
}

QDBusConnection DesktopKeepAwake::busFor(Mechanism mechanism)
{
    if (mechanism != Mechanism::logind)
        return m_session;
    if (!m_system)
        m_system = m_systemSource();
    return *m_system;
}

void DesktopKeepAwake::ask(Mechanism mechanism)
{
    // Mechanisms on a disconnected bus are skipped in place; the first question sent leaves the
    // loop, and answered() comes back with the next mechanism. Without a session bus the first
    // three are skipped and logind is asked at once.
    for (; mechanism != Mechanism::none; mechanism = after(mechanism)) {
        QDBusConnection bus = busFor(mechanism);
        if (!bus.isConnected())
            continue;
        // Both the watcher and the connection hang on m_calls, so destroying that object cancels
        // the callback, which uses this.
        auto *watcher = new QDBusPendingCallWatcher(
            bus.asyncCall(inhibitCall(mechanism, m_reason), m_callTimeoutMs), m_calls.get());
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_calls.get(), [this, watcher, mechanism] {
            watcher->deleteLater();
            answered(mechanism, watcher->reply());
        });
        return;
    }
    finish(false);
}

void DesktopKeepAwake::answered(Mechanism mechanism, const QDBusMessage &reply)
{
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ask(after(mechanism));
        return;
    }
    const QVariant first = reply.arguments().constFirst();
    switch (mechanism) {
    case Mechanism::portal:
        // The path names the request object that end() must close. A reply of another type
        // converts to an empty path and counts as a refusal.
        m_portalRequest = qvariant_cast<QDBusObjectPath>(first).path();
        if (m_portalRequest.isEmpty()) {
            ask(after(mechanism));
            return;
        }
        break;
    case Mechanism::gnomeSession:
    case Mechanism::powerManagement:
        m_cookie = first.toUInt();
        break;
    case Mechanism::logind: {
        // The lock lasts as long as a descriptor to it is open; giving ours up releases it.
        QDBusUnixFileDescriptor lock = qvariant_cast<QDBusUnixFileDescriptor>(first);
        if (!lock.isValid()) {
            ask(after(mechanism));
            return;
        }
        // The member shares the descriptor, keeping it open after the reply is gone.
        m_lock = lock;
        break;
    }
    case Mechanism::none:
        return;
    }
    // Set before finish(), so that an end() called from within the answer finds the inhibitor and
    // releases it.
    m_mechanism = mechanism;
    finish(true);
}

void DesktopKeepAwake::finish(bool granted)
{
    // The call's own watcher is among the children; let it finish its signal first.
    if (m_calls)
        m_calls.release()->deleteLater();
    // Taken out of the member before the call, so the callback can call begin() or end() without
    // replacing the function that is running.
    Answer answer = std::move(m_answer);
    m_answer = nullptr;
    if (answer)
        answer(granted);
}

void DesktopKeepAwake::end()
{
    // A question still open is dropped: if the service grants it later, it lets go when this process leaves the bus.
    m_calls.reset();
    // Whoever asked gets no answer once end() has dropped the question.
    m_answer = nullptr;
    const auto send = [this](const QString &service, const QString &path, const QString &interface,
                          const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(arguments);
        // A service that is no longer running holds no inhibitor, so it must not be started just
        // to release one.
        message.setAutoStartService(false);
        m_session.send(message);
    };
    switch (m_mechanism) {
    case Mechanism::none:
        // With nothing held there is nothing to send, so a repeated end(), or the destructor's
        // after an explicit one, stops here.
        return;
    case Mechanism::portal:
        send(DesktopPortal::service, m_portalRequest, DesktopPortal::requestInterface, QStringLiteral("Close"), {});
        m_portalRequest.clear();
        break;
    case Mechanism::gnomeSession:
        send(gnomeService, gnomePath, gnomeService, QStringLiteral("Uninhibit"), { m_cookie });
        break;
    case Mechanism::powerManagement:
        // D-Bus method names are case-sensitive, and this service spells it UnInhibit where
        // GNOME's has Uninhibit.
        send(pmService, pmPath, pmInterface, QStringLiteral("UnInhibit"), { m_cookie });
        break;
    case Mechanism::logind:
        m_lock = QDBusUnixFileDescriptor();
        break;
    }
    m_cookie = 0;
    m_mechanism = Mechanism::none;
}

} // namespace tokavane
