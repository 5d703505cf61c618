// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/JsonLineReader.h"

#include <cstring>

namespace tokavane
{

simdjson::simdjson_result<simdjson::dom::element> JsonLineReader::parse(std::string_view text)
{
    const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
    if (needed > m_capacity) {
        // Grow geometrically so a file whose lines get longer does not reallocate for each of them.
        std::size_t capacity = m_capacity == 0 ? 4096 : m_capacity;
        while (capacity < needed)
            capacity *= 2;
        m_buffer = std::make_unique<char[]>(capacity);
        m_capacity = capacity;
    }
    if (!text.empty())
        std::memcpy(m_buffer.get(), text.data(), text.size());
    // The parser may read the padding; keep it defined so memory checkers stay quiet.
    std::memset(m_buffer.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return m_parser.parse(m_buffer.get(), text.size(), false);
}

} // namespace tokavane
