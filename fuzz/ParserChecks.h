// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzLines.h"

#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/UsageSample.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace tokavane::fuzz
{

using Parse = std::vector<UsageSample> (*)(std::span<const std::string_view>);
using ParseSelected = std::vector<UsageSample> (*)(
    std::span<const std::string_view>, std::span<const std::uint32_t>, bool, JsonLineReader &);

/// What the targets of both log parsers check besides their own invariants, given the input's `lines` and the
/// parser's `samples` of them. The lines skipped unparsed could not have yielded: none that fails the marker search
/// holds the marker, and none that fails the first-member test yields on its own. The parser gives exactly the
/// samples of `reference`: for lines to copy, for a tail read in place after the marker pass, and after the
/// scanner's split-and-select pass, which must split the tail into the same lines.
/// `shapes` are those of every line the parser looks at: the records that yield and those that tell about them.
inline void checkAgainstReference(const std::uint8_t *data, std::size_t size,
    const std::vector<std::string_view> &lines, const std::vector<UsageSample> &samples,
    std::span<const LineFilter::RecordShape> shapes, ParseSelected parseSelected, Parse reference)
{
    for (const std::string_view line : lines) {
        for (const LineFilter::RecordShape &shape : shapes)
            checkSkipIsSound(line, shape.marker, !LineFilter::mayContainString(line, shape.marker));
    }
    for (const std::string_view line : lines) {
        if (!LineFilter::maySelect(line, shapes) && !reference(std::vector<std::string_view>{ line }).empty())
            std::abort();
    }
    if (samples != reference(lines))
        std::abort();

    JsonLineReader reader;
    const TailLines tail = tailLines(data, size);
    const std::vector<UsageSample> expected = reference(tail.lines);
    // Selected by their markers alone.
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < tail.lines.size(); ++i) {
        if (std::any_of(shapes.begin(), shapes.end(), [&](const LineFilter::RecordShape &shape) {
                return LineFilter::mayContainString(tail.lines[i], shape.marker);
            }))
            selected.push_back(i);
    }
    if (parseSelected(tail.lines, selected, true, reader) != expected)
        std::abort();
    std::vector<std::string_view> splitLines;
    std::vector<std::uint32_t> splitSelected;
    LineFilter::splitAndSelect(std::string_view(tail.bytes.data(), size), shapes, splitLines, splitSelected);
    if (splitLines != tail.lines)
        std::abort();
    if (parseSelected(splitLines, splitSelected, true, reader) != expected)
        std::abort();
}

} // namespace tokavane::fuzz
