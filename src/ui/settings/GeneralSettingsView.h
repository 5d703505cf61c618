// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/settings/SettingsForm.h"

class QComboBox;

namespace tokavane
{

class GlobalShortcut;
class Autostart;
class Preferences;
class SettingsToggle;
class UsageStore;
class WriteFailureNote;

/// The General tab: refresh interval, launch at login, taskbar presence and the display preferences,
/// each written to the preferences as soon as its control changes.
class GeneralSettingsView : public SettingsForm
{
    Q_OBJECT
public:
    /// The "Global Shortcut" row follows `shortcut`; without one it says that none is registered.
    GeneralSettingsView(
        UsageStore *store, Autostart *autostart, QWidget *parent = nullptr, GlobalShortcut *shortcut = nullptr);
    ~GeneralSettingsView() override;

    /// The refresh interval choices in minutes, in the picker's order.
    static constexpr int refreshChoices[] = { 1, 5, 15, 30 };

protected:
    void showEvent(QShowEvent *event) override;

private:
    /// The "Theme" choice (warm, dark, as the desktop prefers) with its write-failure note.
    QWidget *themePicker();
    /// The "Tray shows" choice with its write-failure note.
    QWidget *trayShowsPicker();
    /// Stores each change of `toggle` through `set`; a change that is not stored is undone and `note` says so.
    void bindToggle(SettingsToggle *toggle, WriteFailureNote *note, bool (Preferences::*set)(bool),
        bool (Preferences::*get)() const);
    void refreshMinutesChosen(int index);
    void startAtLoginChanged(bool on);
    void updateAutostart(bool on);
    void syncAutostartState();

    UsageStore *m_store;
    Preferences &m_preferences;
    Autostart *m_autostart;
    QComboBox *m_refreshPicker;
    SettingsToggle *m_startAtLogin;
    SettingsToggle *m_showInTaskbar;
    SettingsToggle *m_showAccountEmails;
    SettingsToggle *m_rankingPrivate;
    WriteFailureNote *m_refreshNote;
    WriteFailureNote *m_startAtLoginNote;
    int m_autostartDepth = 0;
};

} // namespace tokavane
