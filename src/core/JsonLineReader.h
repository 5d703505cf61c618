// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace tokavane
{

/// Parses one JSON document at a time with a validating DOM parser. Each input is copied into a reused,
/// padded buffer, so any string_view may be given. A parsed document stays valid until the next parse.
/// Private to the core.
class JsonLineReader
{
public:
    simdjson::simdjson_result<simdjson::dom::element> parse(std::string_view text);

private:
    simdjson::dom::parser m_parser;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
};

} // namespace tokavane
