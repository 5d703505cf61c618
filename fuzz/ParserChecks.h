// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FuzzLines.h"
#include "ReferenceUsageParsers.h"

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

/// The lines among `lines` that are JSON documents once decoded, as the reference reads them.
inline std::vector<std::string_view> validLines(std::span<const std::string_view> lines)
{
    reference::WholeLineParser parser;
    std::vector<std::string_view> valid;
    for (const std::string_view line : lines) {
        if (parser.parse(line))
            valid.push_back(line);
    }
    return valid;
}

/// What the targets of both log parsers check besides their own invariants, given the input's `lines`. The lines
/// skipped unparsed could not have yielded: none that fails the marker search holds the marker, and none that fails
/// the first-member test yields on its own. The parser gives exactly the samples of `reference`: for lines to copy,
/// for a tail read in place after the marker pass, and after the scanner's split-and-select pass, which must split
/// the tail into the same lines. `shapes` are those of every line the parser looks at: the records that yield and
/// those that tell about them.
///
/// With `validOnly`, the parser reads the members it needs on demand and skips the rest of a line unparsed (its UTF-8
/// and structure checked, not its values): a line malformed only in what is skipped may then yield where the
/// reference, which parses every line whole, rejects it. Such a parser is held to the reference on the lines that
/// are valid JSON; on the whole input, only to not crashing and its own invariants.
inline void checkAgainstReference(const std::uint8_t *data, std::size_t size,
    const std::vector<std::string_view> &lines, std::span<const LineFilter::RecordShape> shapes, Parse parse,
    ParseSelected parseSelected, Parse reference, bool validOnly)
{
    for (const std::string_view line : lines) {
        for (const LineFilter::RecordShape &shape : shapes)
            checkSkipIsSound(line, shape.marker, !LineFilter::mayContainString(line, shape.marker));
    }
    for (const std::string_view line : lines) {
        if (!LineFilter::maySelect(line, shapes) && !reference(std::vector<std::string_view>{ line }).empty())
            std::abort();
    }
    const std::vector<std::string_view> compared = validOnly ? validLines(lines) : lines;
    if (parse(compared) != reference(compared))
        std::abort();

    JsonLineReader reader;
    const TailLines tail = tailLines(data, size);
    std::vector<std::string_view> tailCompared = validOnly ? validLines(tail.lines) : tail.lines;
    const std::vector<UsageSample> expected = reference(tailCompared);
    // Selected by their markers alone.
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < tailCompared.size(); ++i) {
        if (std::any_of(shapes.begin(), shapes.end(), [&](const LineFilter::RecordShape &shape) {
                return LineFilter::mayContainString(tailCompared[i], shape.marker);
            }))
            selected.push_back(i);
    }
    if (parseSelected(tailCompared, selected, true, reader) != expected)
        std::abort();
    std::vector<std::string_view> splitLines;
    std::vector<std::uint32_t> splitSelected;
    LineFilter::splitAndSelect(std::string_view(tail.bytes.data(), size), shapes, splitLines, splitSelected);
    if (splitLines != tail.lines)
        std::abort();
    // The pass's selection, of the lines compared.
    std::vector<std::uint32_t> comparedSelected;
    for (std::size_t c = 0, i = 0; c < tailCompared.size(); ++c) {
        while (splitLines[i].data() != tailCompared[c].data())
            ++i;
        if (std::binary_search(splitSelected.begin(), splitSelected.end(), std::uint32_t(i)))
            comparedSelected.push_back(std::uint32_t(c));
    }
    if (parseSelected(tailCompared, comparedSelected, true, reader) != expected)
        std::abort();
    // The whole tail, malformed lines and all, read in place.
    const std::vector<UsageSample> whole = parseSelected(splitLines, splitSelected, true, reader);
    if (!validOnly && whole != expected)
        std::abort();
}

} // namespace tokavane::fuzz
