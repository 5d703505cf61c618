// SPDX-License-Identifier: GPL-3.0-or-later
#include "ParserChecks.h"
#include "ReferenceUsageParsers.h"

#include "core/CodexUsageParser.h"

#include <cstdlib>
#include <string>
#include <vector>

// Besides crashes, checks that the parser gives exactly the samples of the reference (every line decoded and parsed
// whole with the DOM parser) for the lines that are valid JSON, both when given lines to copy and when reading a tail
// in place after the filter pass.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    const std::vector<std::string_view> all = fuzz::splitLines(data, size);
    const std::vector<UsageSample> samples = CodexUsageParser::parse(all);
    if (samples.size() > all.size())
        std::abort();
    for (const UsageSample &s : samples) {
        if (s.provider != Provider::codex || s.model)
            std::abort();
    }
    // The keys that count a model response once across files are those of the reference, read line by line as the
    // index reads, and hashed in the scanner's pass (of the lines that are valid JSON, see checkAgainstReference()).
    {
        const std::vector<std::string_view> lines = fuzz::validLines(all);
        std::vector<std::string> expected;
        std::vector<std::uint64_t> expectedHashes;
        for (const reference::codex::Keyed &k : reference::codex::parseKeyed(lines)) {
            expected.push_back(k.key);
            expectedHashes.push_back(CodexUsageParser::keyHash(k.key));
        }
        JsonLineReader reader;
        CodexUsageParser::ReadState state;
        UsageSample sample;
        std::string key;
        std::vector<std::string> keys;
        for (const std::string_view line : lines) {
            if (CodexUsageParser::readLine(line, false, reader, state, sample, key))
                keys.push_back(key);
        }
        if (keys != expected)
            std::abort();
        std::vector<std::uint32_t> selected;
        LineFilter::selectLines(lines, CodexUsageParser::lineShapes, selected);
        std::vector<std::uint64_t> hashes;
        CodexUsageParser::parseSelected(lines, selected, false, reader, &hashes);
        if (hashes != expectedHashes)
            std::abort();
    }
    fuzz::checkAgainstReference(data, size, all, CodexUsageParser::lineShapes, CodexUsageParser::parse,
        CodexUsageParser::parseSelected, reference::codex::parse, true);
    return 0;
}
