// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QStackedWidget;
class QTabBar;

namespace tokavane
{

class StatusLineInstaller;
class DesktopNotifications;
class GlobalShortcut;
class Autostart;
class UsageStore;

/// The desktop services the settings use, made and owned by the application; each must outlive the view. Without
/// a login item "Start at Login" only stores its value; without notifications, turning alerts on is refused.
struct SettingsServices {
    Autostart *autostart = nullptr;
    DesktopNotifications *notifications = nullptr;
    /// Without it, Settings → Accounts cannot install the Claude Code status line.
    StatusLineInstaller *claudeStatusLine = nullptr;
    /// What Settings → General says of the global shortcut; without it, that none is registered.
    GlobalShortcut *shortcut = nullptr;
};

/// The root view of the settings window: the General, Accounts, Notifications and About tabs, at least
/// 900 x 480, in the light palette whatever the desktop theme.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    SettingsView(UsageStore *store, SettingsServices services, QWidget *parent = nullptr);
    ~SettingsView() override;

    /// The tab labels in English, in order; the tabs show them translated.
    static constexpr const char *tabLabels[] = { QT_TRANSLATE_NOOP("tokavane::SettingsView", "General"),
        QT_TRANSLATE_NOOP("tokavane::SettingsView", "Accounts"),
        QT_TRANSLATE_NOOP("tokavane::SettingsView", "Notifications"),
        QT_TRANSLATE_NOOP("tokavane::SettingsView", "About") };
    /// The tab symbols, in the same order.
    static constexpr const char *tabSymbols[] = { "gearshape", "person.crop.circle", "bell", "info.circle" };

    QTabBar *tabBar() const;
    QStackedWidget *pages() const;

private:
    UsageStore *m_store;
    QTabBar *m_tabBar;
    QStackedWidget *m_pages;
};

} // namespace tokavane
