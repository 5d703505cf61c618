// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/ServiceRow.h"

#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"

namespace tokavane
{

ServiceRow ServiceRow::fromState(const ProviderState &state)
{
    return ServiceRow{ providerName(state.provider), providerSymbol(state.provider), state.detail,
        healthLabel(state.health), healthColor(state.health) };
}

std::vector<ServiceRow> ServiceRow::announced()
{
    // The platform's secondary text colour is the palette's muted ink.
    const QColor secondary = TokavaneTheme::muted();
    return {
        ServiceRow{ QStringLiteral("Gemini"), QStringLiteral("diamond"), QStringLiteral("CLI support staged"),
            QStringLiteral("Coming Soon"), secondary },
        ServiceRow{ QStringLiteral("Windsurf"), QStringLiteral("wind"), QStringLiteral("Credential boundary staged"),
            QStringLiteral("Coming Soon"), secondary },
    };
}

} // namespace tokavane
