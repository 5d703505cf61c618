// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QLabel;
class QLineEdit;
class QWidget;

namespace tokavane
{

class SettingsSection;
class SettingsToggle;
class UsageStore;
class WriteFailureNote;

/// The rows of Settings → Accounts about sharing usage through a folder: the switch (off until a folder is chosen),
/// the folder, the names this machine and its user are shown by, whether project names go with the figures, what
/// exactly is shared, what keeps the folder from being used, and how to stop.
class ShareFolderSettings : public QObject
{
    Q_OBJECT
public:
    ShareFolderSettings(SettingsSection *section, UsageStore *store);

private:
    void showState();
    void showProblem();
    QWidget *folderRow();
    QLineEdit *nameField(const QString &objectName, const QString &accessibleName, const QString &placeholder,
        const QString &stored, bool (*store)(UsageStore *, const QString &));

    UsageStore *m_store;
    SettingsToggle *m_enabled = nullptr;
    WriteFailureNote *m_enabledNote = nullptr;
    QLabel *m_folder = nullptr;
    QWidget *m_folderRow = nullptr;
    SettingsToggle *m_projectNames = nullptr;
    QLabel *m_sharedItems = nullptr;
    QLabel *m_problem = nullptr;
    QWidget *m_problemRow = nullptr;
};

} // namespace tokavane
