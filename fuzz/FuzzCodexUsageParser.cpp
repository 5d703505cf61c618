// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzLines.h"

#include "core/CodexUsageParser.h"
#include "core/LineFilter.h"

#include <cstdlib>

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
        fuzz::checkSkipIsSound(line, "\"token_count\"", !LineFilter::mayContainString(line, "\"token_count\""));
    return 0;
}
