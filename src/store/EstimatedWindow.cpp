// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/EstimatedWindow.h"

#include "store/Preferences.h"

namespace tokavane
{

std::optional<EstimatedWindow> EstimatedWindow::of(
    const ProviderState &state, WindowReferenceKind wanted, std::optional<std::int64_t> budget, Instant now)
{
    if (!state.window)
        return std::nullopt;
    EstimatedWindow reading;
    // The estimate was made at the scan; a window that has reset since is over, whatever it held.
    if (state.window->current && state.window->current->window.resetsAt > now)
        reading.current = state.window->current;
    reading.reference = state.window->reference(wanted, budget);
    if (reading.reference) {
        reading.percent = reading.current
            ? double(reading.current->window.tokens) / double(reading.reference->tokens) * 100.0
            : 0.0;
    }
    reading.last7DaysTokens = state.window->last7DaysTokens;
    return reading;
}

std::optional<EstimatedWindow> EstimatedWindow::of(
    const ProviderState &state, const Preferences &preferences, Instant now)
{
    return of(state, preferences.claudeWindowReference(), preferences.claudeWindowBudget(), now);
}

} // namespace tokavane
