// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Saturating.h"

#include <cstdint>

namespace tokavane
{

/// A record's tokens by the kind they are priced as. Counts are taken from the logs as they stand (absent is 0); they
/// are not checked to be non-negative. Sums hold at the ends of the signed 64-bit range instead of overflowing.
struct TokenKinds {
    std::int64_t input = 0; ///< input not read from a cache (Codex: input_tokens - cached_input_tokens)
    std::int64_t output = 0; ///< output, reasoning included
    std::int64_t cacheWrite5m = 0; ///< Claude's 5-minute cache creation; Codex's cache_write_input_tokens
    std::int64_t cacheWrite1h = 0; ///< Claude's 1-hour cache creation
    std::int64_t cacheRead = 0; ///< Claude's cache reads; Codex's cached input

    constexpr std::int64_t cacheWrite() const { return saturatingSum(cacheWrite5m, cacheWrite1h); }
    constexpr std::int64_t sum() const { return saturatingSum(input, output, cacheWrite5m, cacheWrite1h, cacheRead); }

    constexpr TokenKinds &operator+=(const TokenKinds &other)
    {
        input = saturatingSum(input, other.input);
        output = saturatingSum(output, other.output);
        cacheWrite5m = saturatingSum(cacheWrite5m, other.cacheWrite5m);
        cacheWrite1h = saturatingSum(cacheWrite1h, other.cacheWrite1h);
        cacheRead = saturatingSum(cacheRead, other.cacheRead);
        return *this;
    }

    friend bool operator==(const TokenKinds &, const TokenKinds &) = default;
};

} // namespace tokavane
