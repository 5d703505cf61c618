// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace tokavane
{

/// Ctrl+Alt+B through the best mechanism the running desktop offers, found by asking rather than by waiting: KDE's
/// kglobalaccel when it owns its name, the portal on Wayland when it offers GlobalShortcuts, X11 key grabs on X11.
/// A mechanism that refuses or does not answer in time hands over to the next one. `registerShortcut()` starts the
/// search and returns at once; `registrationFinished` tells the outcome, and later the loss of a granted shortcut.
class DesktopGlobalShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    /// `platformName` is Qt's platform plugin name ("xcb", "wayland", ...).
    DesktopGlobalShortcut(
        QString platformName, QDBusConnection bus, QObject *parent = nullptr, int callTimeoutMs = defaultCallTimeoutMs);
    ~DesktopGlobalShortcut() override;

    static constexpr int defaultCallTimeoutMs = 3000;

    /// Starts the search; true means "asked". Asking again does nothing.
    bool registerShortcut() override;
    /// The mechanism in use or being tried; "none" when none is left, empty before registerShortcut().
    QString backendName() const override;
    /// The keys as the mechanism in use names them.
    QString triggerText() const override;

private:
    enum class Step { kglobalaccel, portal, x11, none };
    void tryStep(Step step);
    void use(std::unique_ptr<GlobalShortcut> backend, Step next);
    void giveUp();

    QString m_platformName;
    QDBusConnection m_bus;
    int m_callTimeoutMs;
    bool m_asked = false;
    bool m_granted = false;
    QString m_backendName;
    std::unique_ptr<GlobalShortcut> m_backend;
    // Parent of questions in flight about which mechanisms exist.
    std::unique_ptr<QObject> m_questions;
};

} // namespace tokavane
