// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LineFilter.h"
#include "core/UsageSample.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{
class JsonLineReader;
} // namespace tokavane

namespace tokavane::CodexUsageParser
{

/// Samples of the token-count events among `lines`, in line order. Never fails. A line that is not valid
/// UTF-8 is read as its text with each invalid sequence replaced by U+FFFD.
std::vector<UsageSample> parse(std::span<const std::string_view> lines);
std::vector<UsageSample> parse(const std::vector<std::string> &lines);

/// What the start of a line that yields a sample holds (see LineFilter).
inline constexpr LineFilter::RecordShape lineShape{ "\"token_count\"", "event_msg", "payload", "token_count" };
/// A rollout's session header (its folder and session) and a response's usage record (the response's id), which
/// say more about the token counts after them.
inline constexpr LineFilter::RecordShape sessionShape{ "\"session_meta\"", "session_meta" };
inline constexpr LineFilter::RecordShape responseShape{ "\"token_usage_record\"", "token_usage_record" };
/// The lines a parse looks at: every other line may be skipped.
inline constexpr std::array<LineFilter::RecordShape, 3> lineShapes{ lineShape, sessionShape, responseShape };

/// For the scanner, private to the core: the same as parse(lines), given the positions in `lines` (increasing) of
/// every line for which LineFilter::maySelect(line, lineShapes) is true; the other lines are not looked at.
/// When `padded`, each line is followed by at least 64 readable bytes and is parsed in place.
/// `reader` is reused from call to call, so that a scan allocates the parser's buffers once.
std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader);
/// The same, and `keys` gets, for each sample, what counts its model response once across files: the key readLine()
/// gives, hashed with keyHash(); 0 for none.
std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader, std::vector<std::uint64_t> *keys);

/// A key's hash for parseSelected(), never 0; 0 for an empty key. Not stable across builds.
std::uint64_t keyHash(std::string_view key);

/// The counts of a token-usage object: input_tokens, cached_input_tokens, output_tokens, reasoning_output_tokens,
/// total_tokens and cache_write_input_tokens.
using CodexTokenUsage = std::array<std::optional<std::int64_t>, 6>;

/// What reading a file line by line carries from one line to the next. Private to the core.
struct ReadState {
    /// The running total of the last line that yielded a sample: a token count with the same one is a repeat.
    std::optional<CodexTokenUsage> previousTotal;
    /// The model named by the last turn-context record; empty before the first.
    std::string model;
    /// From the session header: the folder the session ran in, the session (a sub-agent's rollout names its
    /// parent's) and the rollout's own id (empty when unknown).
    std::optional<std::string> project;
    std::optional<std::string> sessionId;
    std::string rolloutId;
    /// The id of the response whose usage record came last and whose token count has not come yet; empty for none.
    std::string responseId;

    friend bool operator==(const ReadState &, const ReadState &) = default;
};

/// What a line must start like to be a turn-context record, whose model the samples after it carry.
inline constexpr LineFilter::RecordShape turnContextShape{ "\"turn_context\"", "turn_context" };

/// Reads one line of a file in order, as parse() would, and also notes the model of turn-context records: the
/// sample, when the line yields one, carries that model. `state` starts empty for a file's first line. Lines that
/// LineFilter::maySelect() rejects for lineShapes and turnContextShape may be left out. With a sample, `key` is what
/// counts its model response once across files, the same in every copy of the rollout: the response's id when its
/// usage record came before it, else the rollout's id with the running total; empty when neither is known.
bool readLine(std::string_view line, bool padded, JsonLineReader &reader, ReadState &state, UsageSample &sample,
    std::string &key);

} // namespace tokavane::CodexUsageParser
