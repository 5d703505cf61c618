// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/QuotaSnapshot.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tokavane
{

/// Claude's 5-hour and weekly limits as Claude Code last handed them to its status-line command.
struct ClaudeLimits {
    Instant receivedAt{}; ///< when the newest figures were received; the epoch while there are none
    std::string sessionId; ///< the Claude Code session that sent them
    std::optional<QuotaWindow> fiveHour; ///< usedPercent, resetsAt, windowMinutes = 300
    std::optional<QuotaWindow> sevenDay; ///< windowMinutes = 10080
    /// The newest answer document (one after an answer, with a prompt_id) that carried no rate_limits: an
    /// API-key login, whose account has no such windows. Nothing when none was seen.
    std::optional<Instant> answerWithoutLimitsAt;

    bool hasFigures() const { return fiveHour.has_value() || sevenDay.has_value(); }

    friend bool operator==(const ClaudeLimits &, const ClaudeLimits &) = default;
};

/// What one document on the status-line command's standard input says.
struct ClaudeStatusLineDocument {
    std::string sessionId; ///< session_id; empty when absent
    /// It has a prompt_id: drawn after an answer. The document drawn at start-up has none.
    bool isAnswer = false;
    /// rate_limits is present (not null), whatever it holds.
    bool hasRateLimits = false;
    /// The windows of rate_limits that could be read: a number used_percentage and a resets_at in Unix seconds.
    std::optional<QuotaWindow> fiveHour;
    std::optional<QuotaWindow> sevenDay;

    friend bool operator==(const ClaudeStatusLineDocument &, const ClaudeStatusLineDocument &) = default;
};

namespace ClaudeStatusLine
{

    inline constexpr std::int64_t fiveHourMinutes = 300;
    inline constexpr std::int64_t sevenDayMinutes = 10080;

    /// Reads one document. Nothing when it is not a JSON object. A window that is not an object, or lacks a number
    /// used_percentage or a resets_at, is left out on its own; other members are ignored.
    std::optional<ClaudeStatusLineDocument> parse(std::string_view document);

} // namespace ClaudeStatusLine

namespace ClaudeLimitsFile
{

    /// $XDG_STATE_HOME/tokavane/claude-limits.json, $XDG_STATE_HOME defaulting to `home`/.local/state when it is
    /// unset, empty or not absolute.
    std::filesystem::path defaultPath(
        const std::filesystem::path &home, const std::optional<std::string> &xdgStateHome);

    /// Nothing when absent, unreadable, damaged or of a newer version.
    std::optional<ClaudeLimits> read(const std::filesystem::path &file);

    /// The file's text, and its reading; decode() gives nothing for damaged text or a newer version.
    std::string encode(const ClaudeLimits &limits);
    std::optional<ClaudeLimits> decode(std::string_view text);

    /// The record once `document`, received at `receivedAt`, is added to `recorded`: figures replace older ones as a
    /// whole (both windows and the session), and never newer ones; an answer without rate_limits moves
    /// answerWithoutLimitsAt forward. Nothing when the document adds nothing (the start-up document, junk windows).
    std::optional<ClaudeLimits> merged(
        const std::optional<ClaudeLimits> &recorded, const ClaudeStatusLineDocument &document, Instant receivedAt);

    /// What record() did.
    enum class RecordResult {
        recorded, ///< the file now holds the document's figures or its answer time
        unchanged, ///< the document added nothing, or newer figures were there already
        failed, ///< the file could not be written (`error` says why); it holds what it held
    };

    /// Adds `document` to the record in `file` under an exclusive lock (`file`.lock beside it), so several
    /// sessions may record at once, and replaces the file atomically, creating its folder. `result`, when given,
    /// receives the record as it now stands (what was there when nothing was written).
    RecordResult record(const std::filesystem::path &file, const ClaudeStatusLineDocument &document, Instant receivedAt,
        std::string *error = nullptr, std::optional<ClaudeLimits> *result = nullptr);

} // namespace ClaudeLimitsFile

} // namespace tokavane
