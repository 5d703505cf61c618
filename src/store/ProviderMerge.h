// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "core/Provider.h"
#include "store/ProviderState.h"

#include <QtGlobal>

#include <optional>
#include <vector>

/// The store's decision tables: pure functions of their inputs, run on the main thread.
namespace tokavane::ProviderMerge
{

/// The details a state carries, in English; the state holds them translated.
inline constexpr auto waitingDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Waiting for first refresh");
inline constexpr auto staleDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Showing last successful quota");
inline constexpr auto connectedDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Official usage API");
inline constexpr auto permissionDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Home folder access required");
inline constexpr auto partialDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Partial local history");
inline constexpr auto observedDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Observed from local history");
inline constexpr auto unavailableDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Log in via CLI and refresh");

/// The state a service shows before its first refresh: an empty summary as of `now`, "Unavailable".
ProviderState initialState(Provider provider, Instant now, const Calendar &calendar);

/// Merges one refresh's findings with the service's previous state. A failed source keeps what was
/// known before; `now` and `calendar` build the empty summary when there is neither a new nor an old one.
ProviderState merge(
    const ProviderUpdate &update, const std::optional<ProviderState> &previous, Instant now, const Calendar &calendar);

/// The largest primary-window percentage among the states with a quota, rounded half away from zero.
/// Nothing when no state has a quota, or when that maximum is not finite or does not fit an int.
std::optional<int> combinedPercent(const std::vector<ProviderState> &states);

} // namespace tokavane::ProviderMerge
