// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Utf8.h"
#include "support/ReferenceLines.h"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane::fuzz
{

/// The input split at line feeds, empty pieces dropped, as the scanner hands lines to the parsers.
inline std::vector<std::string_view> splitLines(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string_view> lines;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/// The input as the scanner holds a file's tail: the bytes followed by zeros, split at line feeds with one carriage
/// return before a line feed removed and empty lines dropped, each line read in place.
struct TailLines {
    std::vector<char> bytes;
    std::vector<std::string_view> lines;
};

inline TailLines tailLines(const std::uint8_t *data, std::size_t size)
{
    TailLines tail;
    tail.bytes.assign(data, data + size);
    tail.bytes.resize(size + 64, '\0');
    tail.lines = test::referenceLines(std::string_view(tail.bytes.data(), size));
    return tail;
}

/// True when some key or string value anywhere in `element` equals `text` after unescaping.
inline bool holdsString(simdjson::dom::element element, std::string_view text)
{
    using simdjson::dom::element_type;
    switch (element.type()) {
    case element_type::STRING:
        return std::string_view(element) == text;
    case element_type::ARRAY: {
        const simdjson::dom::array array(element);
        for (simdjson::dom::element child : array) {
            if (holdsString(child, text))
                return true;
        }
        return false;
    }
    case element_type::OBJECT: {
        const simdjson::dom::object object(element);
        for (simdjson::dom::key_value_pair field : object) {
            if (field.key == text || holdsString(field.value, text))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

/// The parsers skip a line unparsed when it cannot hold the string that makes it a usable record. Checks that
/// promise against a full parse of the line: a skipped line that parses must not hold the string anywhere.
inline void checkSkipIsSound(std::string_view line, std::string_view quoted, bool skipped)
{
    if (!skipped)
        return;
    static simdjson::dom::parser parser;
    // The parsers read a line as its text with invalid UTF-8 replaced.
    std::string decoded(3 * line.size(), '\0');
    decoded.resize(replaceInvalidUtf8(line, decoded.data()));
    const simdjson::padded_string padded(decoded);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS)
        return;
    if (holdsString(root, quoted.substr(1, quoted.size() - 2)))
        std::abort();
}

} // namespace tokavane::fuzz
