// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzLines.h"
#include "ReferenceUsageParsers.h"

#include "core/CodexUsageParser.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"

#include <cstdlib>

// Besides crashes, checks that the parser gives exactly the samples of the reference (every line decoded and parsed
// whole with the DOM parser), both when given lines to copy and when reading a tail in place after the filter pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    const std::vector<std::string_view> lines = fuzz::splitLines(data, size);
    const std::vector<UsageSample> samples = CodexUsageParser::parse(lines);
    if (samples.size() > lines.size())
        std::abort();
    for (const UsageSample &s : samples) {
        if (s.provider != Provider::codex || s.model)
            std::abort();
    }
    for (const std::string_view line : lines)
        fuzz::checkSkipIsSound(line, CodexUsageParser::lineShape.marker,
            !LineFilter::mayContainString(line, CodexUsageParser::lineShape.marker));
    // A line the scanner skips for its first members yields nothing on its own.
    for (const std::string_view line : lines) {
        if (!LineFilter::maySelect(line, CodexUsageParser::lineShape)
            && !reference::codex::parse(std::vector<std::string_view>{ line }).empty())
            std::abort();
    }
    if (samples != reference::codex::parse(lines))
        std::abort();

    JsonLineReader reader;
    const fuzz::TailLines tail = fuzz::tailLines(data, size);
    const std::vector<UsageSample> expected = reference::codex::parse(tail.lines);
    std::vector<std::uint32_t> selected;
    LineFilter::selectLines(tail.lines, CodexUsageParser::lineShape.marker, selected);
    if (CodexUsageParser::parseSelected(tail.lines, selected, true, reader) != expected)
        std::abort();
    // The scanner's pass: the same lines, and fewer selected by their first members, with the same samples.
    std::vector<std::string_view> splitLines;
    std::vector<std::uint32_t> splitSelected;
    LineFilter::splitAndSelect(
        std::string_view(tail.bytes.data(), size), CodexUsageParser::lineShape, splitLines, splitSelected);
    if (splitLines != tail.lines)
        std::abort();
    if (CodexUsageParser::parseSelected(splitLines, splitSelected, true, reader) != expected)
        std::abort();
    return 0;
}
