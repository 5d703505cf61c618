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

/// What the start of every usable line holds (see LineFilter).
inline constexpr LineFilter::RecordShape lineShape{ "\"token_count\"", "event_msg", "payload", "token_count" };

/// For the scanner, private to the core: the same as parse(lines), given the positions in `lines` (increasing) of
/// every line for which LineFilter::maySelect(line, lineShape) is true; the other lines are not looked at.
/// When `padded`, each line is followed by at least 64 readable bytes and is parsed in place.
/// `reader` is reused from call to call, so that a scan allocates the parser's buffers once.
std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader);

/// What reading a file line by line carries from one line to the next. Private to the core.
struct ReadState {
    /// The running total of the last line that yielded a sample: a token count with the same one is a repeat.
    std::optional<std::array<std::optional<std::int64_t>, 5>> previousTotal;
    /// The model named by the last turn-context record; empty before the first.
    std::string model;

    friend bool operator==(const ReadState &, const ReadState &) = default;
};

/// What a line must start like to be a turn-context record, whose model the samples after it carry.
inline constexpr LineFilter::RecordShape turnContextShape{ "\"turn_context\"", "turn_context" };

/// Reads one line of a file in order, as parse() would, and also notes the model of turn-context records: the
/// sample, when the line yields one, carries that model. `state` starts empty for a file's first line. Lines that
/// LineFilter::maySelect() rejects for both lineShape and turnContextShape may be left out.
bool readLine(std::string_view line, bool padded, JsonLineReader &reader, ReadState &state, UsageSample &sample);

} // namespace tokavane::CodexUsageParser
