// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tokavane
{

/// Parses one JSON document at a time with a validating DOM parser. A parsed document stays valid until the next
/// parse. Private to the core.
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

private:
    char *reserve(std::size_t size);

    simdjson::dom::parser m_parser;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
};

} // namespace tokavane
