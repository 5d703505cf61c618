// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QPalette>

namespace tokavane::TokavaneTheme
{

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

/// The fixed light palette the popover and the settings window use, whatever the desktop theme.
QPalette palette();

} // namespace tokavane::TokavaneTheme
