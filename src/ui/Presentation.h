// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/QuotaSnapshot.h"
#include "store/ProviderState.h"
#include "store/SourceHealth.h"

#include <QColor>
#include <QString>

#include <optional>

namespace tokavane
{

/// "Claude" or "Codex" (displayName()).
QString providerName(Provider provider);
/// The service whose providerName() is `name`, if any.
std::optional<Provider> providerNamed(const QString &name);
/// "claude" or "codex" (keyOf()): the stem of the object names of a service's widgets.
QString providerKey(Provider provider);
/// The icon symbol name: "sparkles" for Claude, "chevron.left.forwardslash.chevron.right" for Codex.
QString providerSymbol(Provider provider);
/// The palette colour of the service.
QColor providerColor(Provider provider);

/// The status word of a health verdict (its label).
QString healthLabel(SourceHealth health);
/// success for connected, claude for localOnly and stale, warning for permissionRequired, muted for unavailable.
QColor healthColor(SourceHealth health);

/// The quota that stands as the service's current figures at `now`: its live quota, or recorded figures whose main
/// window has not reset by then (once it has, its share is unknown until the service says again). Nothing otherwise.
const QuotaSnapshot *currentQuota(const ProviderState &state, Instant now);

/// Claude's weekly window when it is all its current figures hold (their 5-hour window has reset, so the store made
/// the week the primary window); nothing otherwise. Such a week is no 5-hour share.
const QuotaWindow *claudeWeekAlone(const ProviderState &state, Instant now);

} // namespace tokavane
