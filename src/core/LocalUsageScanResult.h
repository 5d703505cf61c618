// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageSample.h"

#include <cstddef>
#include <vector>

namespace tokavane
{

/// The outcome of one scan of a service's log folder.
struct LocalUsageScanResult {
    std::vector<UsageSample> samples; ///< ascending by timestamp
    bool isPartial = false;
    /// Selected files that could not be opened or read; each also makes the result partial.
    std::size_t unreadableFiles = 0;

    friend bool operator==(const LocalUsageScanResult &, const LocalUsageScanResult &) = default;
};

} // namespace tokavane
