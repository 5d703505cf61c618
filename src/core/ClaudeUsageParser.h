// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LineFilter.h"
#include "core/UsageSample.h"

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

namespace tokavane::ClaudeUsageParser
{

/// Samples of the assistant records among `lines` (one JSON Lines line each, without the line break),
/// de-duplicated by message id and sorted by timestamp. Never fails. A line that is not valid
/// UTF-8 is read as its text with each invalid sequence replaced by U+FFFD.
std::vector<UsageSample> parse(std::span<const std::string_view> lines);
std::vector<UsageSample> parse(const std::vector<std::string> &lines);

/// What the start of every usable line holds (see LineFilter).
inline constexpr LineFilter::RecordShape lineShape{ "\"assistant\"", "assistant" };

/// For the scanner, private to the core: the same as parse(lines), given the positions in `lines` (increasing) of
/// every line for which LineFilter::maySelect(line, lineShape) is true; the other lines are not looked at.
/// When `padded`, each line is followed by at least 64 readable bytes and is parsed in place.
/// `reader` is reused from call to call, so that a scan allocates the parser's buffers once.
std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader);

/// One assistant record with what counting it once across files needs. Private to the core.
struct Record {
    UsageSample sample;
    std::optional<std::string_view> id; ///< message.id
    std::optional<std::string_view> requestId; ///< requestId, when it is a string
    std::string_view timestamp; ///< the time stamp as written, for the key of a record without an id
};

/// Reads one line as parse() would (`padded` as for parseSelected()); false when it yields no sample. The views in
/// `record` point into `reader`'s document or into `line`, valid until the next parse.
bool readRecord(std::string_view line, bool padded, JsonLineReader &reader, Record &record);

} // namespace tokavane::ClaudeUsageParser
