// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAbstractScrollArea;
class QScrollArea;
class QString;
class QWidget;

namespace tokavane
{

/// Gives a scroll area of the popover a slim, arrowless vertical indicator in the muted ink instead of the
/// desktop's full scroll bar.
void applySlimScrollBar(QAbstractScrollArea *area);

/// Fills `view` with a frameless area that scrolls vertically, with the slim indicator, around an empty content
/// widget (the area's widget()). The two are named "<name>Scroll" and "<name>Content".
QScrollArea *addScrollingContent(QWidget *view, const QString &name);

} // namespace tokavane
