// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

namespace tokavane
{

/// The system-wide Ctrl+Alt+B. `activated` is emitted on the main thread, from the event loop,
/// never inside the desktop's own event handler.
class GlobalShortcut : public QObject
{
    Q_OBJECT
public:
    /// Where the shortcut stands: not answered yet, held, or not to be had (refused, taken, or no mechanism).
    enum class Status { pending, registered, unavailable };
    Q_ENUM(Status)

    explicit GlobalShortcut(QObject *parent = nullptr);

    /// Claims the shortcut; false when the desktop refuses it (taken) or offers no way to claim it. A desktop that
    /// answers later (the portal) reports its final answer through `registrationFinished`.
    virtual bool registerShortcut() = 0;
    /// A short name of the mechanism, for diagnostics ("x11", "kglobalaccel", "portal", "none").
    virtual QString backendName() const = 0;
    /// The keys, as the desktop names them when it says ("Ctrl+Alt+B" otherwise).
    virtual QString triggerText() const { return QStringLiteral("Ctrl+Alt+B"); }

    /// Follows registrationFinished(): pending until the first answer.
    Status status() const { return m_status; }

Q_SIGNALS:
    void activated();
    /// The desktop's late answer to registerShortcut(), or the loss of a shortcut it had granted.
    void registrationFinished(bool registered);
    /// status(), backendName() or triggerText() may answer otherwise now.
    void statusChanged();

private:
    Status m_status = Status::pending;
};

} // namespace tokavane
