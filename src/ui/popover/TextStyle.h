// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

class QLabel;
class QPushButton;

namespace tokavane::TextStyle
{

/// The text styles of the popover, in pixels so they keep their proportions in the 420 px frame.
QFont title3(); ///< 15 px, semibold
QFont headline(); ///< 13 px, semibold
QFont body(int weight = QFont::Normal); ///< 13 px
QFont caption(int weight = QFont::Normal); ///< 10 px
QFont caption2(int weight = QFont::Normal); ///< 10 px
/// A system font of `pixelSize` with the rounded look of large figures.
QFont roundedFigure(int pixelSize, int weight = QFont::DemiBold);

/// Gives a push button the popover's default look: surface fill, line outline, radius 5.
void makeDefaultButton(QPushButton *button);
/// Gives a push button the prominent look: accent fill, cream text, faded while disabled.
void makeProminentButton(QPushButton *button);

/// Gives a label the secondary foreground style (the palette's muted ink).
void makeSecondary(QLabel *label);

} // namespace tokavane::TextStyle
