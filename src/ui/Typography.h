// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>

namespace tokavane::Typography
{

/// The application font at `pixelSize` pixels and `weight` (a QFont::Weight). The popover and the settings window
/// size their text in pixels, so that it keeps its proportions to their fixed frames.
QFont sized(int pixelSize, int weight = QFont::Normal);

} // namespace tokavane::Typography
