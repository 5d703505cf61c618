// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParserChecks.h"
#include "ReferenceUsageParsers.h"

#include "core/CodexUsageParser.h"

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
    fuzz::checkAgainstReference(data, size, lines, samples, CodexUsageParser::lineShape,
        CodexUsageParser::parseSelected, reference::codex::parse);
    return 0;
}
