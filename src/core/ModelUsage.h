// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/UsageSample.h"
#include "core/UsageSummary.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tokavane
{

/// The daily history of one model of one service.
struct ModelUsage {
    /// The model's name as logged; nothing for the samples whose log names no model.
    std::optional<std::string> model;
    UsageSummary summary;

    /// Tokens of the last `days` calendar days (clamped to 1...365 as in UsageSummary::series), saturating.
    std::int64_t tokens(int days) const;

    /// One entry per model that has tokens within the 365 days of `now`'s summary, ordered by name with the unnamed
    /// entry last. `samples` are those of one service.
    static std::vector<ModelUsage> breakdown(
        std::span<const UsageSample> samples, Instant now, const Calendar &calendar);

    friend bool operator==(const ModelUsage &, const ModelUsage &) = default;
};

} // namespace tokavane
