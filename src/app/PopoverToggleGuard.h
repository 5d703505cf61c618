// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QtGlobal>

#include <optional>

namespace tokavane
{

/// Decides what a toggle request does. A click on the tray icon first takes the focus from the popover, which
/// hides itself; the click that arrives right after must not open it again.
class PopoverToggleGuard
{
public:
    /// Time a click on the tray icon is ignored after the popover hid itself on losing focus.
    static constexpr qint64 clickGuardMs = 300;
    /// Time the popover waits after losing focus before it hides (focus may come straight back).
    static constexpr qint64 hideDelayMs = 100;

    enum class Source { trayClick, other };
    enum class Action { open, close, none };

    /// The action for a request from `source` at `nowMs` with the popover `visible` or not.
    Action onToggle(Source source, bool visible, qint64 nowMs) const;
    /// The popover hid itself on losing focus at `nowMs`.
    void noteAutoHidden(qint64 nowMs) { m_autoHiddenAt = nowMs; }

private:
    std::optional<qint64> m_autoHiddenAt;
};

} // namespace tokavane
