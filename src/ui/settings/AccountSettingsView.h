// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsForm.h"

class QLabel;
class QPushButton;

namespace tokavane
{

class SettingsSection;
class UsageStore;

/// The Accounts tab: each service's connection state, a sync button, the home-folder grant and the
/// (always empty) list of removed accounts. Stores nothing; redraws when the store publishes.
class AccountSettingsView : public SettingsForm
{
    Q_OBJECT
public:
    explicit AccountSettingsView(UsageStore *store, QWidget *parent = nullptr);
    ~AccountSettingsView() override;

private:
    void rebuildAccounts();
    void updateRefreshing();
    void updateHomeAccess();
    QWidget *grantedFolder();

    UsageStore *m_store;
    SettingsSection *m_accounts;
    QPushButton *m_syncButton;
    QLabel *m_homeAccessValue;
    QWidget *m_homeAccessButtonRow;
    QLabel *m_homeFolderValue = nullptr;
    QWidget *m_homeFolderRow = nullptr;
};

} // namespace tokavane
