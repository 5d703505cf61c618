// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"

#include <QObject>
#include <QPointer>

#include <array>

class QLabel;
class QMessageBox;

namespace tokavane
{

class SettingsSection;
class UsageStore;

/// The rows of Settings → Accounts about the logs read: the folders in use for each service, a button to add one
/// (for logs kept where the tools' defaults and variables do not say), and "Forget History…", which asks before it
/// clears what the usage index kept of deleted logs.
class LogFoldersSettings : public QObject
{
    Q_OBJECT
public:
    LogFoldersSettings(SettingsSection *section, UsageStore *store);

private:
    void showFolders();
    void askToForget();

    UsageStore *m_store;
    std::array<QLabel *, 2> m_folders{};
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tokavane
