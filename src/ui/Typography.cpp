// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Typography.h"

namespace tokavane::Typography
{

// Starts from the application's default font and overrides just the pixel size and weight.
QFont sized(int pixelSize, int weight)
{
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

} // namespace tokavane::Typography
