// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzLines.h"

#include "core/ClaudeUsageParser.h"
#include "core/LineFilter.h"

#include <cstdlib>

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
        fuzz::checkSkipIsSound(line, "\"assistant\"", !LineFilter::mayContainString(line, "\"assistant\""));
    return 0;
}
