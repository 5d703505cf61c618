// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace tokavane
{

/// The exact sum of the counts, held at the ends of the signed 64-bit range instead of overflowing.
template <typename... T>
constexpr std::int64_t saturatingSum(T... counts)
{
    const __int128 sum = (static_cast<__int128>(counts) + ...);
    if (sum > INT64_MAX)
        return INT64_MAX;
    if (sum < INT64_MIN)
        return INT64_MIN;
    return static_cast<std::int64_t>(sum);
}

} // namespace tokavane
