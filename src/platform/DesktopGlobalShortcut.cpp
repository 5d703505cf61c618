// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DesktopGlobalShortcut.h"

#include "platform/GlobalShortcut_kglobalaccel.h"
#include "platform/GlobalShortcut_portal.h"
#include "platform/GlobalShortcut_x11.h"
#include "platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>

namespace tokavane
{

// Tries shortcut mechanisms in turn until one grants the shortcut. registerShortcut() starts
// tryStep(), which picks a mechanism and passes it to use() together with the step to try if it
// refuses; giveUp() ends the chain. On Wayland the order is kglobalaccel, then the portal; on xcb
// it is kglobalaccel, then X11 grabs. Questions about presence are asynchronous and belong to
// m_questions, so their callbacks end with this object.
DesktopGlobalShortcut::DesktopGlobalShortcut(
    QString platformName, QDBusConnection bus, QObject *parent, int callTimeoutMs)
    : GlobalShortcut(parent)
    , m_platformName(std::move(platformName))
    , m_bus(std::move(bus))
    , m_callTimeoutMs(callTimeoutMs)
{
}

DesktopGlobalShortcut::~DesktopGlobalShortcut() = default;

bool DesktopGlobalShortcut::registerShortcut()
{
    if (m_asked)
        return m_backendName != QLatin1String("none");
    m_asked = true;
    m_questions = std::make_unique<QObject>();
    tryStep(Step::kglobalaccel);
    return true;
}

QString DesktopGlobalShortcut::backendName() const
{
    return m_backendName;
}

QString DesktopGlobalShortcut::triggerText() const
{
    // Before a mechanism is chosen, and after giveUp(), there is no backend and the base class
    // supplies the text.
    return m_backend ? m_backend->triggerText() : GlobalShortcut::triggerText();
}

void DesktopGlobalShortcut::tryStep(Step step)
{
    // Wayland gives clients no key grabs; the portal is the only way there. On X11 the grab is.
    const bool wayland = m_platformName.startsWith(QLatin1String("wayland"));
    switch (step) {
    case Step::kglobalaccel: {
        if (!m_bus.isConnected()) {
            tryStep(Step::portal);
            return;
        }
        m_backendName = QStringLiteral("kglobalaccel");
        // Asking the bus itself who owns the name does not start the service, as a call to the
        // service could. An error or a timeout counts as absent.
        QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
            QStringLiteral("NameHasOwner"));
        hasOwner.setArguments({ QLatin1String(KGlobalAccelShortcut::service) });
        auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(hasOwner, m_callTimeoutMs), m_questions.get());
        connect(watcher, &QDBusPendingCallWatcher::finished, m_questions.get(), [this, watcher] {
            watcher->deleteLater();
            const QDBusMessage reply = watcher->reply();
            const bool present = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                && reply.arguments().constFirst().toBool();
            if (present)
                use(std::make_unique<KGlobalAccelShortcut>(m_bus, nullptr, m_callTimeoutMs), Step::portal);
            else
                tryStep(Step::portal);
        });
        return;
    }
    case Step::portal:
        // A platform such as "offscreen" skips the portal here, fails the "xcb" test in the X11
        // step and ends in giveUp().
        if (!wayland) {
            tryStep(Step::x11);
            return;
        }
        m_backendName = QStringLiteral("portal");
        PortalGlobalShortcut::checkAvailability(
            m_bus, m_questions.get(),
            [this](bool available) {
                if (available)
                    use(std::make_unique<PortalGlobalShortcut>(m_bus), Step::none);
                else
                    giveUp();
            },
            m_callTimeoutMs);
        return;
    case Step::x11:
        if (m_platformName != QLatin1String("xcb")) {
            giveUp();
            return;
        }
        use(std::make_unique<X11GlobalShortcut>(), Step::none);
        return;
    case Step::none:
        giveUp();
        return;
    }
}

void DesktopGlobalShortcut::use(std::unique_ptr<GlobalShortcut> backend, Step next)
{
    qCDebug(lcPlatform) << "global shortcut: asking" << backend->backendName();
    // This can run inside the old backend's own registrationFinished signal, when its refusal
    // leads straight to the next mechanism. Deleting it there would destroy the sender in the
    // middle of its emission, so deletion waits for the event loop.
    if (m_backend)
        m_backend.release()->deleteLater();
    m_backend = std::move(backend);
    m_backendName = m_backend->backendName();
    GlobalShortcut *candidate = m_backend.get();
    connect(candidate, &GlobalShortcut::activated, this, &GlobalShortcut::activated);
    connect(candidate, &GlobalShortcut::registrationFinished, this, [this, candidate, next](bool registered) {
        // A replaced backend lives until its deferred deletion; what it still reports must not
        // move the search on.
        if (candidate != m_backend.get())
            return;
        qCDebug(lcPlatform) << "global shortcut:" << candidate->backendName()
                            << (registered         ? "granted it"
                                       : m_granted ? "lost it"
                                                   : "refused it");
        // With registered false, m_granted decides: true means a held shortcut was lost, which is
        // reported; false means a refusal, which leads to the next step.
        if (registered || m_granted) {
            // Granted, or the loss of what was granted: that is the answer, not a reason to look elsewhere.
            m_granted = registered;
            Q_EMIT registrationFinished(registered);
            return;
        }
        tryStep(next);
    });
    if (!candidate->registerShortcut()) {
        tryStep(next);
        return;
    }
    // Mechanisms that answer at once (the X11 grab) send no signal of their own.
    if (qobject_cast<X11GlobalShortcut *>(candidate)) {
        m_granted = true;
        // On xcb without a session bus this point is reached inside registerShortcut(). Queuing
        // delivers the signal after that call has returned, as with the other mechanisms.
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT registrationFinished(true); }, Qt::QueuedConnection);
    }
}

void DesktopGlobalShortcut::giveUp()
{
    qCDebug(lcPlatform) << "global shortcut: no mechanism left; `tokavane --toggle` can be bound instead";
    // The name stays that of the last mechanism that refused, which says more than "none" would.
    if (m_backend) {
        // The name is copied first because the backend is let go on the next line. From then on
        // the pointer comparison in use() discards its signals.
        m_backendName = m_backend->backendName();
        m_backend.release()->deleteLater();
    } else {
        m_backendName = QStringLiteral("none");
    }
    QMetaObject::invokeMethod(
        this, [this] { Q_EMIT registrationFinished(false); }, Qt::QueuedConnection);
}

} // namespace tokavane
