// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tokavane
{

/// Parses one JSON document at a time, with a validating DOM parser or, for a reader that looks at only some of the
/// members, on demand. A parsed document stays valid until the next parse. Private to the core.
class JsonLineReader
{
public:
    /// Parses `text` strictly: invalid UTF-8 rejects it. `text` is copied into a reused, padded buffer, so any
    /// string_view may be given.
    simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view text);

    /// Parses one log line as its text decoded with each invalid UTF-8 sequence replaced by U+FFFD. When `padded`,
    /// `line` is followed by at least simdjson::SIMDJSON_PADDING readable bytes and is read in place; otherwise
    /// it is copied. Only a line that is not valid UTF-8 is decoded into a scratch buffer and parsed again.
    simdjson::simdjson_result<simdjson::dom::element> parseLine(std::string_view line, bool padded);

    /// The same line (as parseLine() decodes it) to be read on demand: its UTF-8 and its structure are checked
    /// before the walk; what the walk skips is not parsed.
    simdjson::simdjson_result<simdjson::ondemand::document> iterateLine(std::string_view line, bool padded);

private:
    char *reserve(std::size_t size);

    simdjson::dom::parser m_parser;
    simdjson::ondemand::parser m_onDemand;
    std::string m_decoded; // a line read on demand that needed a copy or decoding, with its padding
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
};

} // namespace tokavane
