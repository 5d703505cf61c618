// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tokavane
{

class GlobalShortcut;

/// The value of the "Global Shortcut" row: the keys and the mechanism that holds them (the desktop portal, KDE's
/// kglobalaccel, an X11 key grab), or that none does and how to bind `tokavane --toggle` instead, with a button that
/// copies the command. It follows the shortcut's status as the desktop answers; it never asks the desktop itself.
class ShortcutStatusRow : public QWidget
{
    Q_OBJECT
public:
    /// Without a shortcut, it reads as one that no mechanism holds.
    explicit ShortcutStatusRow(GlobalShortcut *shortcut, QWidget *parent = nullptr);

    /// The command that toggles the running instance, as a person would type it: `tokavane --toggle` when the
    /// `tokavane` found on PATH (`onPath`, empty when none) is `program`, else `program`'s absolute path, quoted for
    /// a shell when it needs to be.
    static QString toggleCommand(const QString &program, const QString &onPath);
    /// toggleCommand() for the running program.
    static QString toggleCommand();

private:
    void update();
    void copyCommand();

    QPointer<GlobalShortcut> m_shortcut;
    QLabel *m_status;
    QWidget *m_fix;
    QLabel *m_fixText;
    QPushButton *m_copy;
};

} // namespace tokavane
