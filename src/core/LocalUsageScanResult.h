// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageSample.h"

#include <vector>

namespace tokavane
{

/// The outcome of one scan of a service's log folder.
struct LocalUsageScanResult {
    std::vector<UsageSample> samples; ///< ascending by timestamp
    bool isPartial = false;

    friend bool operator==(const LocalUsageScanResult &, const LocalUsageScanResult &) = default;
};

} // namespace tokavane
