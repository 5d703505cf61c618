// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LineFilter.h"
#include "core/UsageSample.h"

#include <cstdint>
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

} // namespace tokavane::CodexUsageParser
