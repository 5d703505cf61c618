// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ModelUsage.h"

#include "core/Saturating.h"

#include <algorithm>
#include <map>

namespace tokavane
{

std::int64_t ModelUsage::tokens(int days) const
{
    std::int64_t sum = 0;
    for (const DailyUsage &day : summary.series(days))
        sum = saturatingSum(sum, day.tokens);
    return sum;
}

std::vector<ModelUsage> ModelUsage::breakdown(
    std::span<const UsageSample> samples, Instant now, const Calendar &calendar)
{
    // Only the time and the total matter to a summary, so the groups hold light copies without the model's name.
    // std::optional orders nothing before every name; the unnamed group is moved to the end below.
    std::map<std::optional<std::string_view>, std::vector<UsageSample>> groups;
    for (const UsageSample &sample : samples) {
        UsageSample light;
        light.provider = sample.provider;
        light.timestamp = sample.timestamp;
        light.totalTokens = sample.totalTokens;
        const std::optional<std::string_view> key
            = sample.model ? std::optional<std::string_view>(*sample.model) : std::nullopt;
        groups[key].push_back(light);
    }

    std::vector<ModelUsage> out;
    std::optional<ModelUsage> unnamed;
    for (const auto &[model, group] : groups) {
        ModelUsage usage;
        if (model)
            usage.model = std::string(*model);
        usage.summary = UsageSummary(group, now, calendar);
        const auto &days = usage.summary.last365Days;
        if (std::none_of(days.begin(), days.end(), [](const DailyUsage &d) { return d.tokens != 0; }))
            continue;
        if (model)
            out.push_back(std::move(usage));
        else
            unnamed = std::move(usage);
    }
    if (unnamed)
        out.push_back(std::move(*unnamed));
    return out;
}

} // namespace tokavane
