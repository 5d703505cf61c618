// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/ClaudeLimits.h"
#include "core/CodexLoggedLimits.h"
#include "core/Instant.h"
#include "core/Provider.h"
#include "store/ProviderState.h"

#include <QString>
#include <QtGlobal>

#include <filesystem>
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
inline constexpr auto claudeCodeDetail = QT_TRANSLATE_NOOP("tokavane::ProviderMerge", "Limits from Claude Code");

/// `path` as the user knows it: "~/.claude" for a folder below `home`, "~" for `home` itself, else unchanged.
QString homeRelative(const QString &path, const QString &home);

/// The tool's own folder the service's logs are read below, as the user knows it ("~/.claude"): the parent of the
/// first of `roots`, or the tool's usual folder when there is none.
QString toolFolderText(Provider provider, const std::vector<std::filesystem::path> &roots, const QString &home);

/// What a service says whose logs were read and hold no usage in the last year: that it has no logs at all below
/// `toolFolder` (`logsFound` false), or no recent usage there. Where it looked is named, so that a user whose tool
/// writes elsewhere sees it at once.
QString noUsageDetail(Provider provider, const QString &toolFolder, bool logsFound);

/// Limits a service recorded itself, as they stand at one moment: what a state without a live quota shows.
struct RecordedQuota {
    /// The recorded windows that still run (see RecordedLimits); nothing when none does.
    std::optional<QuotaSnapshot> quota;
    QuotaOrigin origin = QuotaOrigin::claudeCode;
    /// When the figures were received or written.
    std::optional<Instant> seenAt;
    /// Claude with an API-key login: answers come without limits, the account has none.
    bool hasNoWindows = false;
    /// When `quota` changes next by itself, a window reaching its reset; nothing when it will not.
    std::optional<Instant> nextChange;

    friend bool operator==(const RecordedQuota &, const RecordedQuota &) = default;
};

/// Claude's recorded limits at `now`. An answer without limits newer than the figures means an API-key login:
/// no windows, whatever was recorded before.
RecordedQuota recordedQuota(const ClaudeLimits &limits, Instant now);
/// Codex's limits as its log last recorded them, at `now`.
RecordedQuota recordedQuota(const CodexLoggedLimits &limits, Instant now);

/// The state a service shows before its first refresh: an empty summary as of `now`, "Unavailable".
ProviderState initialState(Provider provider, Instant now, const Calendar &calendar);

/// Merges one refresh's findings with the service's previous state. A failed source keeps what was
/// known before; `now` and `calendar` build the empty summary when there is neither a new nor an old one.
ProviderState merge(
    const ProviderUpdate &update, const std::optional<ProviderState> &previous, Instant now, const Calendar &calendar);

/// A merged state with the limits its service recorded. A live quota (fresh or kept) wins and stays as it is;
/// without one, recorded windows that still run become the quota, with their origin and age. Claude's figures from
/// Claude Code make it "Connected" ("Limits from Claude Code"), as a live answer would; Codex's figures read from its
/// log change neither health nor detail, which keep saying that the live answer failed.
ProviderState withRecordedQuota(ProviderState state, const RecordedQuota &recorded);

/// The largest primary-window percentage among the states with a quota, rounded half away from zero. Claude's
/// recorded week, the primary of its quota once the 5-hour window has reset, does not count.
/// Nothing when no state has a quota, or when that maximum is not finite or does not fit an int.
std::optional<int> combinedPercent(const std::vector<ProviderState> &states);

} // namespace tokavane::ProviderMerge
