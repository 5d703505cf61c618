// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/TextStyle.h"

#include "ui/TokavaneTheme.h"
#include "ui/Typography.h"

#include <QLabel>
#include <QPushButton>

namespace tokavane::TextStyle
{

using Typography::sized;

// Maps the popover's text roles to pixel sizes and weights through one shared helper, and gives
// buttons and labels their theme colours. The colours are read at the time of the call and written
// into a style sheet or palette, so a widget keeps them until it is styled again.
QFont title3()
{
    return sized(15, QFont::DemiBold);
}
QFont headline()
{
    return sized(13, QFont::DemiBold);
}
QFont body(int weight)
{
    return sized(13, weight);
}
QFont caption(int weight)
{
    return sized(10, weight);
}
// Same size as caption(), so only the weight passed in can tell the two apart.
QFont caption2(int weight)
{
    return sized(10, weight);
}

QFont roundedFigure(int pixelSize, int weight)
{
    return sized(pixelSize, weight);
}

void makeDefaultButton(QPushButton *button)
{
    // %3 serves twice, as the outline and as the pressed background.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 5px; padding: 3px 10px; font-size: 12px; }"
                       "QPushButton:hover { background: %4; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:focus { border-color: %5; }"
                       "QPushButton:disabled { color: %6; }")
            .arg(TokavaneTheme::surface().name(), TokavaneTheme::ink().name(), TokavaneTheme::line().name(),
                TokavaneTheme::cream().name(), TokavaneTheme::accent().name(), TokavaneTheme::muted().name()));
}

void makeProminentButton(QPushButton *button)
{
    QColor faded = TokavaneTheme::accent();
    faded.setAlphaF(0.4f);
    // HexArgb keeps the 0.4 alpha in the colour text; plain name() would drop it and a disabled
    // button would look enabled.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 5px;"
                       " padding: 4px 12px; font-size: 12px; }"
                       "QPushButton:disabled { background: %3; }")
            .arg(TokavaneTheme::accent().name(), TokavaneTheme::cream().name(), faded.name(QColor::HexArgb)));
}

void makeSecondary(QLabel *label)
{
    // Starts from the label's own palette so that its other colour roles stay as they are.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TokavaneTheme::muted());
    label->setPalette(palette);
}

} // namespace tokavane::TextStyle
