// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/StatusLineInstaller.h"

#include <QObject>

class QLabel;
class QPushButton;

namespace tokavane
{

class SettingsSection;
class UsageStore;

/// The row of Settings → Accounts that turns on reading Claude's real limits from Claude Code: a short explanation,
/// the state (installed, installed but no figures yet, not installed) and a button that installs or removes
/// Tokavane's status-line command. What went wrong (settings that are not valid JSON, a read-only file) is said in
/// the row.
class ClaudeStatusLineSettings : public QObject
{
    Q_OBJECT
public:
    /// Adds the row to `section`. Without `setup` the row says that the status line cannot be set up from here.
    ClaudeStatusLineSettings(SettingsSection *section, UsageStore *store, StatusLineInstaller *setup);

    /// The state in words: "Not installed", "Installed, no figures yet", "Installed"; for an API-key login, which
    /// has no such limits, "Installed; this account has no 5-hour limit".
    static QString stateText(StatusLineInstaller::State state, bool accountHasNoWindows);

    /// Reads the state again.
    void updateStatus();

private:
    void toggle();
    void say(const QString &text, bool problem);

    UsageStore *m_store;
    StatusLineInstaller *m_setup;
    QLabel *m_state;
    QPushButton *m_button;
    QLabel *m_message;
    StatusLineInstaller::State m_current = StatusLineInstaller::State::notInstalled;
    bool m_sayingProblem = false;
};

} // namespace tokavane
