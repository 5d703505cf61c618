// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>
#include <vector>

namespace tokavane::test
{

/// `text` cut into lines the plain way, byte by byte, as the scanner cuts a log: at line feeds, one carriage return
/// before a line feed (or the end) removed, empty lines dropped. Each line is a view into `text`. The vectorised
/// splits are checked against this.
inline std::vector<std::string_view> referenceLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::size_t stop = end;
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        if (stop > start)
            lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

} // namespace tokavane::test
