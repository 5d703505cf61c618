// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QVariantMap>

#include <atomic>

namespace tokavane
{

class TrayApplication;

/// A window into the running program for the desktop tests, on the session bus at /io/github/tokavane/Testing.
/// Only the test-only executable tokavane_desktop_app registers it; the desktop tests run that on a private bus.
class TestHooks : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.tokavane.Testing")
public:
    static constexpr auto objectPath = "/io/github/tokavane/Testing";
    /// The interface's name, as the class info above says it.
    static constexpr auto interfaceName = "io.github.tokavane.Testing";

    explicit TestHooks(TrayApplication *delegate, QObject *parent = nullptr);
    bool registerOn(QDBusConnection bus);

    /// How far the program's clock runs ahead of the system's, in seconds; moved by AdvanceClock().
    static std::atomic<qint64> &clockOffsetSeconds();

public Q_SLOTS:
    /// popoverVisible, popoverFocused (its window has the keyboard focus), popoverHidePending (it lost the focus and
    /// is about to hide), popoverExposed (on screen, painted), togglesHandled (see TrayApplication), refreshesStarted,
    /// isRefreshing,
    /// toolTip, menuLine, trayVisible, trayGeometry (x, y, w, h), popoverGeometry, settingsWindowsMade,
    /// settingsVisible, settingsTitle, shortcutBackend, shortcutRegistered, withoutTray, keepAwake,
    /// keepAwakePending, keepAwakeButtonGeometry (on screen, empty while hidden), keepAwakeButtonToolTip, trayHost
    /// ("statusnotifier", "xembed", "none"), inTaskbar, menuOpen, iconPaints, popoverWindowId, settingsWindowId.
    Q_SCRIPTABLE QVariantMap State();
    Q_SCRIPTABLE void ShowSettings();
    Q_SCRIPTABLE void CloseSettings();
    Q_SCRIPTABLE void Refresh();
    Q_SCRIPTABLE void ToggleKeepAwake();
    Q_SCRIPTABLE void Quit();
    /// Moves the program's clock `seconds` further ahead of the system's (the store's "now": resets, windows, ages).
    Q_SCRIPTABLE void AdvanceClock(qlonglong seconds);

private:
    TrayApplication *m_delegate;
};

} // namespace tokavane
