// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QWindow;

namespace tokavane::WindowTaskbar
{

/// Keeps `window` out of the taskbar and pager (true) or lets it appear there (false). Works on X11, mapped or
/// not; elsewhere it does nothing and returns false.
bool setSkipTaskbar(QWindow *window, bool skip);

} // namespace tokavane::WindowTaskbar
