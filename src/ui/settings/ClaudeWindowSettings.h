// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QComboBox;
class QLabel;
class QLineEdit;

namespace tokavane
{

class Preferences;
class SettingsSection;
class UsageStore;
class WriteFailureNote;

/// The rows of Settings → Accounts that choose what Claude's estimated window is measured against: "Your largest
/// past window" (the default) or a token budget the user types. Each choice is written as soon as it is made; a
/// budget when it is confirmed (Return or leaving the field).
class ClaudeWindowSettings : public QObject
{
    Q_OBJECT
public:
    /// Adds the rows to `section`; reads the largest past window from `store`'s Claude state.
    ClaudeWindowSettings(SettingsSection *section, UsageStore *store);

private:
    void referenceChosen(int index);
    void budgetConfirmed();
    void showStored();
    void updateLargestWindow();

    UsageStore *m_store;
    Preferences &m_preferences;
    QComboBox *m_picker;
    WriteFailureNote *m_pickerNote;
    QLineEdit *m_budget;
    WriteFailureNote *m_budgetNote;
    QLabel *m_largest;
};

} // namespace tokavane
