// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLabel>

namespace tokavane
{

/// A short message beside a settings control, saying that the control's last change could not be saved.
/// Hidden until shown; the control itself goes back to what is stored.
class WriteFailureNote : public QLabel
{
    Q_OBJECT
public:
    /// Named `objectName`; hidden.
    explicit WriteFailureNote(const QString &objectName, QWidget *parent = nullptr);

    /// The message for a preference that did not reach the settings file, in English.
    static constexpr auto settingsText
        = QT_TRANSLATE_NOOP("tokavane::WriteFailureNote", "Not saved: the settings file cannot be written.");

    /// Shows `text`, or hides the note when `text` is empty.
    void say(const QString &text);
    /// Shows settingsText unless `saved`, hides the note when `saved`; returns `saved`.
    bool sayUnlessSaved(bool saved);

    /// A row content of `note` just before `control`.
    static QWidget *beside(WriteFailureNote *note, QWidget *control);
};

} // namespace tokavane
