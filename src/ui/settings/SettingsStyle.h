// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

class QLabel;
class QPushButton;
class QWidget;

namespace tokavane::SettingsStyle
{

/// The text styles of the settings window, in pixels.
QFont body(int weight = QFont::Normal); ///< 13 px
QFont caption(); ///< 11 px
QFont sectionTitle(); ///< 12 px, semibold
QFont title2(); ///< 17 px, semibold

/// A label of `text` in the body font.
QLabel *label(const QString &text, QWidget *parent = nullptr);
/// A label of `text` in the caption font and the secondary foreground style, wrapping.
QLabel *caption(const QString &text, QWidget *parent = nullptr);
/// A row's read-only value: a label of `text` in the body font and the secondary foreground style, named `objectName`.
QLabel *value(const QString &text, const QString &objectName);
/// Gives a label the secondary foreground style (the palette's muted ink).
void makeSecondary(QLabel *label);
/// Gives a push button room around its text, like the other controls of a row.
void padButton(QPushButton *button);
/// Sets the text colour of a label.
void setTextColor(QLabel *label, const QColor &color);

} // namespace tokavane::SettingsStyle
