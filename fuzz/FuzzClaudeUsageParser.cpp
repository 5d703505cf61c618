// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzLines.h"
#include "ReferenceUsageParsers.h"

#include "core/ClaudeUsageParser.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"

#include <cstdlib>

// Besides crashes, checks that the parser gives exactly the samples of the reference (every line decoded and parsed
// whole with the DOM parser), both when given lines to copy and when reading a tail in place after the filter pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    const std::vector<std::string_view> lines = fuzz::splitLines(data, size);
    const std::vector<UsageSample> samples = ClaudeUsageParser::parse(lines);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].provider != Provider::claude || samples[i].totalTokens < 0 || samples[i].reasoningTokens != 0
            || (i > 0 && samples[i].timestamp < samples[i - 1].timestamp))
            std::abort();
    }
    for (const std::string_view line : lines)
        fuzz::checkSkipIsSound(line, ClaudeUsageParser::lineShape.marker,
            !LineFilter::mayContainString(line, ClaudeUsageParser::lineShape.marker));
    // A line the scanner skips for its first members yields nothing on its own.
    for (const std::string_view line : lines) {
        if (!LineFilter::maySelect(line, ClaudeUsageParser::lineShape)
            && !reference::claude::parse(std::vector<std::string_view>{ line }).empty())
            std::abort();
    }
    if (samples != reference::claude::parse(lines))
        std::abort();

    JsonLineReader reader;
    const fuzz::TailLines tail = fuzz::tailLines(data, size);
    const std::vector<UsageSample> expected = reference::claude::parse(tail.lines);
    std::vector<std::uint32_t> selected;
    LineFilter::selectLines(tail.lines, ClaudeUsageParser::lineShape.marker, selected);
    if (ClaudeUsageParser::parseSelected(tail.lines, selected, true, reader) != expected)
        std::abort();
    // The scanner's pass: the same lines, and fewer selected by their first members, with the same samples.
    std::vector<std::string_view> splitLines;
    std::vector<std::uint32_t> splitSelected;
    LineFilter::splitAndSelect(
        std::string_view(tail.bytes.data(), size), ClaudeUsageParser::lineShape, splitLines, splitSelected);
    if (splitLines != tail.lines)
        std::abort();
    if (ClaudeUsageParser::parseSelected(splitLines, splitSelected, true, reader) != expected)
        std::abort();
    return 0;
}
