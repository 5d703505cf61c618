// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexRateLimitParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    std::string error;
    const auto snapshot = CodexRateLimitParser::decode({ reinterpret_cast<const char *>(data), size }, &error);
    if (!snapshot && error.empty())
        std::abort();
    if (snapshot && (snapshot->provider != Provider::codex || snapshot->confidence != MeasurementConfidence::exact))
        std::abort();
    return 0;
}
