// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ModelUsage.h"

#include "core/Saturating.h"

#include <algorithm>
#include <map>

namespace tokavane
{

// Splits one service's samples into a daily history per model and sums such a history over a
// number of days. breakdown() takes its day grid from a summary built without samples, adds each
// sample to its model's row of totals, then copies that empty summary once per row and fills it
// in. tokens() later reads the filled summary through series(). Sums saturate rather than wrap.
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
    // One pass: each sample's day is found among the 365 day starts, as UsageSummary does, and added to its model's
    // row of daily totals; no sample is copied.
    const UsageSummary empty({}, now, calendar);
    const std::vector<DailyUsage> &days = empty.last365Days;
    if (days.empty())
        return {};
    const Instant first = days.front().date;
    const Instant end = calendar.startOfNextDay(now);

    // std::optional orders nothing before every name; the unnamed row is moved to the end below.
    std::map<std::optional<std::string_view>, std::vector<std::int64_t>> rows;
    const UsageSample *previous = nullptr;
    std::vector<std::int64_t> *row = nullptr;
    for (const UsageSample &sample : samples) {
        if (sample.timestamp < first || sample.timestamp >= end)
            continue;
        // Consecutive records mostly name the same model.
        if (!previous || previous->model != sample.model) {
            // The key is a view into the sample's own string, so `samples` must stay alive and
            // unchanged while `rows` is used.
            const std::optional<std::string_view> key
                = sample.model ? std::optional<std::string_view>(*sample.model) : std::nullopt;
            // Inserting into a std::map moves no existing row, so `row` stays valid until another
            // model is met.
            row = &rows[key];
            if (row->empty())
                row->assign(days.size(), 0);
            previous = &sample;
        }
        // Finds the first day that starts after the sample; the one before it is the sample's day.
        // With starts 10, 20, 30 and time 20, `next` is 30 and the index is 1. The check against
        // `first` ensures there is a day before `next`.
        const auto next = std::upper_bound(
            days.begin(), days.end(), sample.timestamp, [](Instant t, const DailyUsage &day) { return t < day.date; });
        std::int64_t &total = (*row)[std::size_t(std::prev(next) - days.begin())];
        total = saturatingSum(total, sample.totalTokens);
    }

    std::vector<ModelUsage> out;
    std::optional<ModelUsage> unnamed;
    for (const auto &[model, totals] : rows) {
        if (std::none_of(totals.begin(), totals.end(), [](std::int64_t t) { return t != 0; }))
            continue;
        ModelUsage usage;
        if (model)
            usage.model = std::string(*model);
        usage.summary = empty;
        for (std::size_t i = 0; i < totals.size(); ++i)
            usage.summary.last365Days[i].tokens = totals[i];
        // Bounded by the number of days there are, so the subtraction below cannot pass the
        // beginning.
        const std::size_t month = std::min<std::size_t>(30, days.size());
        usage.summary.last30Days.assign(
            usage.summary.last365Days.end() - std::ptrdiff_t(month), usage.summary.last365Days.end());
        for (const DailyUsage &day : usage.summary.last30Days)
            usage.summary.totalTokens = saturatingSum(usage.summary.totalTokens, day.tokens);
        usage.summary.todayTokens = usage.summary.last30Days.back().tokens;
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
