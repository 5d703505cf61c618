// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

namespace tokavane {

class UsageStore;

/// The root view of the settings window: the General, Accounts, Notifications and About tabs.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(UsageStore *store, QWidget *parent = nullptr);
    ~SettingsView() override;

private:
    UsageStore *m_store;
};

} // namespace tokavane
