// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverToggleGuard.h"

namespace tokavane
{

PopoverToggleGuard::Action PopoverToggleGuard::onToggle(Source source, bool visible, qint64 nowMs) const
{
    if (visible)
        return Action::close;
    // A click 299 ms after the auto-hide is ignored, one at 300 ms opens; a request timed before
    // the hide also opens.
    if (source == Source::trayClick && m_autoHiddenAt && nowMs >= *m_autoHiddenAt
        && nowMs - *m_autoHiddenAt < clickGuardMs)
        return Action::none;
    return Action::open;
}

} // namespace tokavane
