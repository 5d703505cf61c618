// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/DesktopNotifications.h"
#include "platform/LoginItem.h"

#include <QWidget>

#include <memory>

class QStackedWidget;
class QTabBar;

namespace tokavane
{

class UsageStore;

/// The desktop services the settings use; each left empty is the desktop's own.
struct SettingsServices {
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<DesktopNotifications> notifications;
};

/// The root view of the settings window: the General, Accounts, Notifications and About tabs, at least
/// 900 x 480, in the light palette whatever the desktop theme.
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsView(UsageStore *store, QWidget *parent = nullptr);
    SettingsView(UsageStore *store, SettingsServices services, QWidget *parent = nullptr);
    ~SettingsView() override;

    /// The tab labels, in order.
    static constexpr const char *tabLabels[] = { "General", "Accounts", "Notifications", "About" };
    /// The tab symbols, in the same order.
    static constexpr const char *tabSymbols[] = { "gearshape", "person.crop.circle", "bell", "info.circle" };

    QTabBar *tabBar() const;
    QStackedWidget *pages() const;

private:
    UsageStore *m_store;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<DesktopNotifications> m_notifications;
    QTabBar *m_tabBar;
    QStackedWidget *m_pages;
};

} // namespace tokavane
