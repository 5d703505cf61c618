// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/JsonLineReader.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstring>

namespace tokavane
{

char *JsonLineReader::reserve(std::size_t size)
{
    const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
    if (needed > m_capacity) {
        // Grow geometrically so a file whose lines get longer does not reallocate for each of them.
        std::size_t capacity = m_capacity == 0 ? 4096 : m_capacity;
        while (capacity < needed)
            capacity *= 2;
        m_buffer = std::make_unique<char[]>(capacity);
        m_capacity = capacity;
    }
    return m_buffer.get();
}

simdjson::simdjson_result<simdjson::dom::element> JsonLineReader::parse(std::string_view text)
{
    char *buffer = reserve(text.size());
    if (!text.empty())
        std::memcpy(buffer, text.data(), text.size());
    // The parser may read the padding; keep it defined so memory checkers stay quiet.
    std::memset(buffer + text.size(), 0, simdjson::SIMDJSON_PADDING);
    return m_parser.parse(buffer, text.size(), false);
}

simdjson::simdjson_result<simdjson::dom::element> JsonLineReader::parseLine(std::string_view line, bool padded)
{
    auto result = padded ? m_parser.parse(line.data(), line.size(), false) : parse(line);
    if (result.error() != simdjson::UTF8_ERROR)
        return result;
    // Replacing invalid sequences keeps every ASCII byte where it was, so only the text of strings changes.
    char *buffer = reserve(3 * line.size());
    const std::size_t size = replaceInvalidUtf8(line, buffer);
    std::memset(buffer + size, 0, simdjson::SIMDJSON_PADDING);
    return m_parser.parse(buffer, size, false);
}

simdjson::simdjson_result<simdjson::ondemand::document> JsonLineReader::iterateLine(std::string_view line, bool padded)
{
    const auto iterate = [this](const char *text, std::size_t size) {
        // The parser would grow to each longer line exactly; grown geometrically, a scan reallocates it a few times.
        if (size > m_onDemand.capacity()) {
            const std::size_t capacity = std::max(size, 2 * m_onDemand.capacity());
            if (m_onDemand.allocate(capacity) != simdjson::SUCCESS)
                return simdjson::simdjson_result<simdjson::ondemand::document>(simdjson::MEMALLOC);
        }
        return m_onDemand.iterate(simdjson::padded_string_view(text, size, size + simdjson::SIMDJSON_PADDING));
    };
    if (padded) {
        auto result = iterate(line.data(), line.size());
        if (result.error() != simdjson::UTF8_ERROR)
            return result;
    }
    // Copied with padding after it; decoded as parseLine() does when it is not valid UTF-8.
    m_decoded.resize(3 * line.size() + simdjson::SIMDJSON_PADDING);
    std::size_t size = line.size();
    if (!padded) {
        if (!line.empty())
            std::memcpy(m_decoded.data(), line.data(), line.size());
        std::memset(m_decoded.data() + size, 0, simdjson::SIMDJSON_PADDING);
        auto result = iterate(m_decoded.data(), size);
        if (result.error() != simdjson::UTF8_ERROR)
            return result;
    }
    size = replaceInvalidUtf8(line, m_decoded.data());
    std::memset(m_decoded.data() + size, 0, simdjson::SIMDJSON_PADDING);
    return iterate(m_decoded.data(), size);
}

} // namespace tokavane
