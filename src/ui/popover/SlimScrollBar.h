// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QAbstractScrollArea;

namespace tokavane
{

/// Gives a scroll area of the popover a slim, arrowless vertical indicator in the muted ink instead of the
/// desktop's full scroll bar.
void applySlimScrollBar(QAbstractScrollArea *area);

} // namespace tokavane
