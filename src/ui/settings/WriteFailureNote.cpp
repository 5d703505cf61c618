// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/WriteFailureNote.h"

#include "ui/TokavaneTheme.h"
#include "ui/settings/SettingsStyle.h"

#include <QHBoxLayout>

namespace tokavane
{

// Builds a warning-coloured label that starts hidden and is shown or hidden by its text alone.
// sayUnlessSaved() passes the result of a save through, so a caller can report it and branch on it
// in one expression.
WriteFailureNote::WriteFailureNote(const QString &objectName, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setFont(SettingsStyle::caption());
    SettingsStyle::setTextColor(this, TokavaneTheme::warning());
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setVisible(false);
}

void WriteFailureNote::say(const QString &text)
{
    setText(text);
    setAccessibleName(text);
    setVisible(!text.isEmpty());
}

bool WriteFailureNote::sayUnlessSaved(bool saved)
{
    // QT_TRANSLATE_NOOP only marks the text for translation; tr() looks it up here.
    say(saved ? QString() : tr(settingsText));
    return saved;
}

QWidget *WriteFailureNote::beside(WriteFailureNote *note, QWidget *control)
{
    // Has no parent yet: the caller must place it. The layout makes both widgets its children, and
    // a hidden note takes no room in it.
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(note, 0, Qt::AlignVCenter);
    layout->addWidget(control, 0, Qt::AlignVCenter);
    return box;
}

} // namespace tokavane
