// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QDBusMessage;

namespace tokavane
{

/// Holds a suspend inhibitor through the first mechanism that grants one: the desktop portal (flag 4, suspend
/// only), the GNOME session manager, the freedesktop power-management service, then logind's "sleep" lock.
/// None of them stops the screen from blanking. Every call is asynchronous: a service that never answers costs
/// its time-out, never a blocked caller.
class DesktopKeepAwake : public KeepAwake
{
public:
    enum class Mechanism { none, portal, gnomeSession, powerManagement, logind };

    /// Gives the system bus when logind is reached; asked at most once, and only if the others refused.
    using SystemBus = std::function<QDBusConnection()>;

    explicit DesktopKeepAwake(QDBusConnection session = QDBusConnection::sessionBus(), SystemBus system = {},
        int callTimeoutMs = defaultCallTimeoutMs);
    ~DesktopKeepAwake() override;

    static constexpr int defaultCallTimeoutMs = 3000;

    void begin(const QString &reason, Answer answer) override;
    void end() override;

    /// The mechanism holding the inhibitor now; none while nothing is held or while asking.
    Mechanism mechanism() const { return m_mechanism; }

private:
    void ask(Mechanism mechanism);
    void answered(Mechanism mechanism, const QDBusMessage &reply);
    void finish(bool granted);
    QDBusConnection busFor(Mechanism mechanism);

    QDBusConnection m_session;
    SystemBus m_systemSource;
    std::optional<QDBusConnection> m_system;
    int m_callTimeoutMs;
    // Parent of the call in flight: going away (end(), destruction) drops its answer.
    std::unique_ptr<QObject> m_calls;
    QString m_reason;
    Answer m_answer;
    Mechanism m_mechanism = Mechanism::none;
    QString m_portalRequest;
    uint m_cookie = 0;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace tokavane
