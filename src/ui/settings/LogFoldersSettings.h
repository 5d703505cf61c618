// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"

#include <QObject>
#include <QPointer>

#include <array>

class QLabel;
class QMessageBox;
class QVBoxLayout;

namespace tokavane
{

class SettingsSection;
class WriteFailureNote;
class UsageStore;

/// The rows of Settings → Accounts about the logs read: the folders in use for each service, a button to add one
/// (for logs kept where the tools' defaults and variables do not say) and one to remove each folder added so, and
/// "Forget History…", which asks before it clears what the usage index kept of deleted logs.
class LogFoldersSettings : public QObject
{
    Q_OBJECT
public:
    LogFoldersSettings(SettingsSection *section, UsageStore *store);

private:
    void showFolders();
    void showAddedFolders(Provider provider, const QStringList &added);
    void removeFolder(Provider provider, const QString &folder);
    void askToForget();

    UsageStore *m_store;
    /// The folders the tools themselves use.
    std::array<QLabel *, 2> m_folders{};
    /// The folders added by hand, one row each with its "Remove" button.
    std::array<QVBoxLayout *, 2> m_added{};
    std::array<WriteFailureNote *, 2> m_removeNotes{};
    /// Folders removed whose history read has not finished yet: the last load still lists them.
    std::array<QStringList, 2> m_removed;
    QPointer<QMessageBox> m_confirmation;
};

} // namespace tokavane
