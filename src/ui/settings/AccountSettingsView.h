// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsForm.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tokavane
{

class StatusLineInstaller;
class SettingsSection;
class UsageStore;

/// The Accounts tab: each service's connection state, a sync button, reading Claude's limits from Claude Code, the
/// home-folder grant and the (always empty) list of removed accounts. Stores nothing; redraws when the store
/// publishes.
class AccountSettingsView : public SettingsForm
{
    Q_OBJECT
public:
    /// `statusLine` installs Tokavane into Claude Code's status line; it must outlive the view. Without one that row
    /// says it is not available.
    explicit AccountSettingsView(
        UsageStore *store, StatusLineInstaller *statusLine = nullptr, QWidget *parent = nullptr);
    ~AccountSettingsView() override;

private:
    void rebuildAccounts();
    void updateRefreshing();
    void updateHomeAccess();
    QWidget *grantedFolder();
    void addCodexExecutableRow(SettingsSection *section);
    void chooseCodexExecutable();
    /// Checks `path` off the main thread and stores it when it names an executable; empty clears the choice.
    void applyCodexExecutable(const QString &path);
    void showCodexExecutableStatus(const QString &text, bool problem);

    UsageStore *m_store;
    SettingsSection *m_accounts;
    QPushButton *m_syncButton;
    QLabel *m_homeAccessValue;
    QWidget *m_homeAccessButtonRow;
    QLabel *m_homeFolderValue = nullptr;
    QWidget *m_homeFolderRow = nullptr;
    QLineEdit *m_codexExecutable = nullptr;
    QLabel *m_codexExecutableStatus = nullptr;
    /// Numbers the checks, so that only the latest one's answer counts.
    quint64 m_codexCheck = 0;
};

} // namespace tokavane
