// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/TextStyle.h"

#include "ui/TokavaneTheme.h"

#include <QLabel>

namespace tokavane::TextStyle
{

namespace
{
    QFont sized(int pixelSize, int weight)
    {
        QFont font;
        font.setPixelSize(pixelSize);
        font.setWeight(QFont::Weight(weight));
        return font;
    }
} // namespace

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
QFont caption2(int weight)
{
    return sized(10, weight);
}

QFont roundedFigure(int pixelSize, int weight)
{
    return sized(pixelSize, weight);
}

void makeSecondary(QLabel *label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, TokavaneTheme::muted());
    label->setPalette(palette);
}

} // namespace tokavane::TextStyle
