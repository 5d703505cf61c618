// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QVariantMap>

#include <functional>

namespace tokavane
{

/// Ctrl+Alt+B through the desktop portal's GlobalShortcuts interface (GNOME, Hyprland and other Wayland desktops).
/// The portal may ask the user first, so binding is asynchronous: `registerShortcut()` only starts it, and
/// `registrationFinished` tells whether the desktop agreed. Until then, and after a refusal, the shortcut does nothing.
class PortalGlobalShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    enum class State { idle, creatingSession, binding, active, refused };
    Q_ENUM(State)

    explicit PortalGlobalShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    /// Closes the portal session, which releases the binding.
    ~PortalGlobalShortcut() override;

    /// Asks whether a portal on the bus offers GlobalShortcuts (its "version" property answers, at least 1) and
    /// returns at once; `answer` runs with the result from the event loop, unless `context` is gone by then.
    static void checkAvailability(
        const QDBusConnection &bus, QObject *context, std::function<void(bool)> answer, int timeoutMs = 3000);

    /// Starts creating the session and binding the shortcut; false when that cannot even start (no bus, or already
    /// refused). True means "asked", not "bound": see `registrationFinished`.
    bool registerShortcut() override;
    QString backendName() const override { return QStringLiteral("portal"); }
    QString triggerText() const override
    {
        return m_triggerDescription.isEmpty() ? GlobalShortcut::triggerText() : m_triggerDescription;
    }

    State state() const { return m_state; }
    bool isActive() const { return m_state == State::active; }
    /// The portal's session object path, empty before the session exists.
    QString sessionHandle() const { return m_session; }
    /// The trigger the desktop reports for our shortcut after binding (for instance "Ctrl+Alt+B"); may be empty.
    QString triggerDescription() const { return m_triggerDescription; }

private Q_SLOTS:
    void onSessionResponse(uint response, const QVariantMap &results);
    void onBindResponse(uint response, const QVariantMap &results);
    void onActivated(
        const QDBusObjectPath &session, const QString &shortcutId, qulonglong timestamp, const QVariantMap &options);
    void onSessionClosed(const QVariantMap &details);

private:
    using ResponseSlot = const char *;

    QString nextToken();
    QString requestPath(const QString &token) const;
    bool watchRequest(const QString &path, ResponseSlot slot);
    void unwatchRequest();
    void startRequest(
        const QString &method, const QVariantList &arguments, const QString &expectedPath, ResponseSlot slot);
    void bindShortcuts();
    void releaseSession(bool close);
    void finish(State state);

    QDBusConnection m_bus;
    State m_state = State::idle;
    QString m_session;
    QString m_triggerDescription;
    // The Request object whose Response we wait for, and the slot that takes it.
    QString m_requestPath;
    ResponseSlot m_requestSlot = nullptr;
    bool m_listening = false;
};

} // namespace tokavane
