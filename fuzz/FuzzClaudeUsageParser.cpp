// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParserChecks.h"
#include "ReferenceUsageParsers.h"

#include "core/ClaudeUsageParser.h"

#include <cstdlib>

// Besides crashes, checks that the parser gives exactly the samples of the reference (every line decoded and parsed
// whole with the DOM parser) for the lines that are valid JSON, both when given lines to copy and when reading a tail
// in place after the filter pass.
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
    fuzz::checkAgainstReference(data, size, lines,
        std::span<const LineFilter::RecordShape>(&ClaudeUsageParser::lineShape, 1), ClaudeUsageParser::parse,
        ClaudeUsageParser::parseSelected, reference::claude::parse, true);
    return 0;
}
