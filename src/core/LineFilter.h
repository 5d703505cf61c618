// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

/// Finds the lines that may be usable records before they are parsed: by their first members (see RecordShape), and
/// where those do not settle it, by a JSON string every such record holds. `quoted` is a JSON string literal of
/// ASCII letters and underscores, quotes included, such as "\"assistant\"". A JSON string decodes to its text only
/// when its raw bytes are `quoted` itself or when one of its characters is written as an escape \u00XY with X one of
/// 2 to 7 (the other escapes decode to control characters, punctuation or non-ASCII text, and replacing invalid
/// UTF-8 never creates or removes an ASCII byte). A line holding neither cannot hold the string, so skipping it gives
/// the same result as parsing it. Private to the core.
namespace tokavane::LineFilter
{

/// False only when `line` cannot hold a JSON string whose text is that of `quoted`.
bool mayContainString(std::string_view line, std::string_view quoted);

/// The positions in `lines` of the lines that may hold the JSON string `quoted`, in increasing order, the same as
/// testing each line with mayContainString(). `lines` must be views of one buffer, in increasing address order and
/// not overlapping; the bytes between them are searched as well, and a candidate found there counts for no line.
/// One pass over the buffer: the rest of a line is not searched once the line is selected.
void selectLines(
    std::span<const std::string_view> lines, std::string_view quoted, std::vector<std::uint32_t> &selected);

/// What the start of a usable record holds: a top-level member "type" that is the string `type` and, when `object`
/// is not empty, a top-level member `object` that is an object whose own member "type" is the string `objectType`
/// (the first member of a name counts). `marker` is a JSON string every usable record holds, as for
/// mayContainString().
struct RecordShape {
    std::string_view marker;
    std::string_view type;
    std::string_view object = {};
    std::string_view objectType = {};
};

/// False only when `line` cannot be a usable record: it is a JSON object whose first members show a "type" (or an
/// object, or its "type") missing, of another JSON type or another plain string, or it cannot hold `marker`. The
/// start is read as if the line were valid JSON, since a line that is not yields nothing anyway, up to the first
/// member that settles it; a key or a compared string written with escapes, or an object or an array before that
/// member, leaves the decision to the marker. Most lines are settled by their first few members, without reading
/// the rest of the line.
bool maySelect(std::string_view line, const RecordShape &shape);

/// The text of `line`'s first top-level "type" member when the line starts as a JSON object and that member is a
/// string written plainly (no escape), met before any object or array value; nothing otherwise. A record of a type
/// other than this text has no "type" of its own to speak of.
std::optional<std::string_view> plainType(std::string_view line);

/// True when maySelect() is true for one of `shapes`.
bool maySelect(std::string_view line, std::span<const RecordShape> shapes);

/// The positions in `lines` of the lines for which maySelect() is true, in increasing order.
void selectLines(
    std::span<const std::string_view> lines, const RecordShape &shape, std::vector<std::uint32_t> &selected);
void selectLines(
    std::span<const std::string_view> lines, std::span<const RecordShape> shapes, std::vector<std::uint32_t> &selected);

/// Splits `text` at line feeds into `lines`, dropping one carriage return before each and the empty pieces.
void splitLines(std::string_view text, std::vector<std::string_view> &lines);

/// splitLines(), then selectLines() on the lines.
void splitAndSelect(std::string_view text, const RecordShape &shape, std::vector<std::string_view> &lines,
    std::vector<std::uint32_t> &selected);
void splitAndSelect(std::string_view text, std::span<const RecordShape> shapes, std::vector<std::string_view> &lines,
    std::vector<std::uint32_t> &selected);

} // namespace tokavane::LineFilter
