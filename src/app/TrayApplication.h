// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/PopoverToggleGuard.h"
#include "platform/Autostart.h"
#include "platform/ColorScheme.h"
#include "platform/DesktopNotifications.h"
#include "platform/GlobalShortcut.h"
#include "platform/KeepAwake.h"
#include "store/UsageStore.h"
#include "ui/settings/StatusLineInstaller.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace tokavane
{

class AppearanceFollower;
class CaffeineController;
class HomeFolderPickerDialog;
class PopoverView;
class PopoverWindow;
class SwayIpc;
class TrayIndicator;
class UsageAlertPolicy;

/// What the delegate is built from; every empty member gets the desktop's own.
struct TrayApplicationOptions {
    UsageStoreDependencies storeDependencies;
    std::unique_ptr<KeepAwake> keepAwake;
    std::unique_ptr<GlobalShortcut> shortcut;
    /// Launch at login, for the settings.
    std::unique_ptr<Autostart> autostart;
    /// The notification service: usage alerts and the settings' permission request.
    std::unique_ptr<DesktopNotifications> notifications;
    /// How long to wait at launch for a tray host before showing the popover as an ordinary window.
    int trayHostWaitMs = 4000;
    /// Puts Tokavane into Claude Code's status line, for the settings; by default the user's own settings.json,
    /// made when the settings are first shown.
    std::unique_ptr<StatusLineInstaller> statusLineInstaller;
    /// The desktop's light or dark preference, for the "Follow the Desktop" theme; by default the desktop portal's.
    std::unique_ptr<ColorSchemeSource> colorScheme;
};

/// Owns everything long-lived: the store, the keep-awake controller, the tray indicator, the popover, the settings
/// window and the global shortcut. Main thread only.
class TrayApplication : public QObject
{
    Q_OBJECT
public:
    explicit TrayApplication(TrayApplicationOptions options = {}, QObject *parent = nullptr);
    ~TrayApplication() override;

    /// The launch sequence: tray indicator, popover, shortcut, refresh timer from "refreshMinutes", one refresh.
    void launch();

    /// How long an opening waits for the tray to give the icon its place before the popover opens without it.
    static constexpr int placementWaitMs = 2000;

    /// Opens the popover (starting one refresh) or closes it (without one). Asked for while the tray is still taking
    /// the icon in, as by the `tokavane --toggle` that started the program, it opens once the icon has its place.
    void togglePopover();
    /// Asks for togglePopover() on the next turn of the event loop; a tray click right after the popover hid
    /// itself on losing focus does nothing.
    void requestToggle(PopoverToggleGuard::Source source = PopoverToggleGuard::Source::other);
    /// On the next turn of the event loop: opens the popover when it is closed, raises it when it is open.
    void requestShow();
    /// Shows the settings window, made on first use and kept.
    void showSettings();

    UsageStore *store() const { return m_store.get(); }
    /// The desktop folder picker the store uses; null when the options brought a picker of their own.
    HomeFolderPickerDialog *folderPicker() const { return m_pickerDialog; }
    /// When usage alerts are due; made by launch().
    UsageAlertPolicy *alertPolicy() const { return m_alertPolicy; }
    CaffeineController *caffeine() const { return m_caffeine.get(); }
    TrayIndicator *tray() const { return m_tray.get(); }
    PopoverWindow *popover() const { return m_popover; }
    QWidget *settingsWindow() const { return m_settingsWindow; }
    GlobalShortcut *shortcut() const { return m_shortcut.get(); }
    bool isShortcutRegistered() const { return m_shortcutRegistered; }
    /// How many settings windows were made (0 or 1).
    int settingsWindowsMade() const { return m_settingsWindowsMade; }
    /// How many refreshes started since construction.
    int refreshesStarted() const { return m_refreshesStarted; }
    /// How many toggle and show requests were dealt with since construction: carried out (several toggles that came
    /// in before the queued toggle ran count as carried out by it) or dropped by the click guard.
    int togglesHandled() const { return m_togglesHandled; }
    AppearanceFollower *appearance() const { return m_appearance; }
    /// Whether the windows appear in the taskbar ("Show in Taskbar").
    bool isInTaskbar() const { return m_inTaskbar; }
    /// Whether the launch gave up waiting for a tray and showed the popover as an ordinary window.
    bool isWithoutTray() const;

Q_SIGNALS:
    void quitRequested();

private:
    void configureTray();
    void updateTray();
    void configurePopover();
    /// Builds the popover's view and the settings' view again in the current look, keeping the tabs shown.
    void rebuildViews();
    QWidget *makeSettingsView(QWidget *window);
    void connectPopoverView();
    void registerGlobalShortcut();
    void waitForTrayHost();
    /// Opens the popover below the tray icon, once the tray has given the icon its place (for at most
    /// placementWaitMs).
    void openPopover();
    void showPopoverNow();
    /// Where the compositor takes commands (sway), asks it to move the just-opened popover to the panel's edge of
    /// the output it belongs on: the icon's, when the tray host told where it was clicked, else the pointer's.
    void placeThroughCompositor(std::optional<QPoint> click);
    void moveOnceMapped(QPoint topLeft, int opening, int attemptsLeft);
    void applyTaskbarPolicy(QWidget *window);
    void onPreferenceChanged(const QString &key);

    HomeFolderPickerDialog *m_pickerDialog = nullptr;
    std::unique_ptr<UsageStore> m_store;
    std::unique_ptr<CaffeineController> m_caffeine;
    std::unique_ptr<TrayIndicator> m_tray;
    PopoverWindow *m_popover = nullptr;
    PopoverView *m_popoverView = nullptr;
    QPointer<QWidget> m_settingsWindow;
    std::unique_ptr<GlobalShortcut> m_shortcut;
    std::unique_ptr<Autostart> m_autostart;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<StatusLineInstaller> m_statusLineInstaller;
    UsageAlertPolicy *m_alertPolicy = nullptr;
    std::unique_ptr<ColorSchemeSource> m_colorScheme;
    AppearanceFollower *m_appearance = nullptr;
    bool m_shortcutRegistered = false;
    int m_settingsWindowsMade = 0;
    int m_refreshesStarted = 0;
    bool m_inTaskbar = false;
    /// Requests waiting for the queued toggle.
    int m_togglesWaiting = 0;
    int m_togglesHandled = 0;
    QPoint m_cursorAtRequest;
    std::optional<QPoint> m_hostClickAtRequest;
    /// Sway's command socket on a sway session; null elsewhere.
    SwayIpc *m_compositor = nullptr;
    /// Counts the openings, so that a late answer about an earlier one moves nothing.
    int m_openings = 0;
    int m_trayHostWaitMs;
    QTimer m_trayHostTimer;
    /// Runs while an opening waits for the icon's place.
    QTimer m_placementTimer;
    /// An XEmbed tray may still move or resize the icon it just took in, without a word: for a short while after
    /// opening, the popover follows the icon's place. The place it was last put against, and checks left.
    QTimer m_settleTimer;
    QRect m_placedAgainst;
    int m_settleChecksLeft = 0;
};

} // namespace tokavane
