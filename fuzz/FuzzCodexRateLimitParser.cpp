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

    // The output reader's one parse agrees with the decoder: an answer it decodes, the decoder decodes alike, and
    // an answer it cannot decode, the decoder cannot either.
    static CodexRateLimitParser::AnswerReader reader;
    using Kind = CodexRateLimitParser::AnswerReader::Kind;
    const auto line = reader.read({ reinterpret_cast<const char *>(data), size }, 2);
    if (line.kind == Kind::snapshot && line.snapshot != snapshot)
        std::abort();
    if (line.kind == Kind::undecodable && (snapshot || line.message.empty()))
        std::abort();
    if (line.kind != Kind::snapshot && line.snapshot)
        std::abort();
    return 0;
}
