// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Autostart.h"

#include <QString>

namespace tokavane
{

/// Launch at login through an XDG autostart entry, `<autostart dir>/<application id>.desktop`.
class XdgAutostart final : public Autostart
{
public:
    /// `autostartDirectory` empty means `$XDG_CONFIG_HOME/autostart` (default `~/.config/autostart`);
    /// `executable` empty means the absolute path of the running program.
    explicit XdgAutostart(QString autostartDirectory = {}, QString executable = {});

    /// The entry this item writes and removes.
    QString entryPath() const;

    /// Enabled when our entry is a readable file with a non-empty `Exec`, `Hidden` is not true and
    /// `X-GNOME-Autostart-enabled` is not false.
    bool isEnabled() const override;
    /// Writes the entry atomically, flushed to the disk before it replaces the old one; false when the program path
    /// is unusable or the file cannot be written in full.
    bool registerItem() override;
    /// Removes our entry; true when it is gone afterwards.
    bool unregisterItem() override;

    /// The desktop-entry text for `executable`; empty when the path is not absolute or holds control characters.
    static QString entryText(const QString &executable);
    /// `program` as one quoted argument of an `Exec` key, escaped so that no character can change the command.
    static QString quotedExecArgument(const QString &program);

private:
    QString m_directory;
    QString m_executable;
};

} // namespace tokavane
