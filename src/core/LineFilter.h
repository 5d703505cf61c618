// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

/// Finds the lines that may hold a given JSON string before they are parsed. `quoted` is a JSON string literal of
/// ASCII letters and underscores, quotes included, such as "\"assistant\"". A JSON string decodes to its text only
/// when its raw bytes are `quoted` itself or when one of its characters is written as an escape \u00XY with X one of
/// 2 to 7 (the other escapes decode to control characters, punctuation or non-ASCII text, and replacing invalid
/// UTF-8 never creates or removes an ASCII byte). A line holding neither cannot hold the string, so skipping it gives
/// the same result as parsing it. Private to the core.
namespace tokavane::LineFilter
{

/// The offset of the first candidate in `text` (an occurrence of `quoted`, or of an escape \u00 followed by a digit
/// from 2 to 7), or text.size() when there is none.
std::size_t findCandidate(std::string_view text, std::string_view quoted);

/// False only when `line` cannot hold a JSON string whose text is that of `quoted`.
bool mayContainString(std::string_view line, std::string_view quoted);

/// The positions in `lines` of the lines that may hold the JSON string `quoted`, in increasing order, the same as
/// testing each line with mayContainString(). `lines` must be views of one buffer, in increasing address order and
/// not overlapping; the bytes between them are searched as well, and a candidate found there counts for no line.
/// One pass over the buffer: the rest of a line is not searched once the line is selected.
void selectLines(
    std::span<const std::string_view> lines, std::string_view quoted, std::vector<std::uint32_t> &selected);

/// Splits `text` at line feeds, dropping one carriage return before each and the empty pieces, into `lines`, and
/// puts the positions of those that may hold `quoted` into `selected`: the same as splitting and then calling
/// selectLines(), in one pass over the text. `text` must be followed by 64 readable bytes.
void splitAndSelect(std::string_view text, std::string_view quoted, std::vector<std::string_view> &lines,
    std::vector<std::uint32_t> &selected);

} // namespace tokavane::LineFilter
