// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>

#include <cstdint>

namespace tokavane::TokavaneTheme
{

/// The two looks of the palette: warm paper, and the same browns on a dark warm ground.
enum class Look : std::uint8_t { warm, warmDark };

/// The look the colours below are of; warm until set. Main thread only: views read it as they build and paint.
Look look();
void setLook(Look look);

QColor canvas();
QColor surface();
QColor surfaceStrong();
QColor ink();
QColor muted();
QColor line();
QColor accent();
QColor cream();
QColor claude();
/// The same colour as accent(), so the Codex series and the accent always match.
QColor codex();
QColor success();
QColor warning();

/// The palette the popover and the settings window use in the current look, whatever the desktop theme.
QPalette palette();

} // namespace tokavane::TokavaneTheme
