// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ModelUsage.h"
#include "support/UsageSamples.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tokavane;
using namespace std::chrono;

namespace
{

Instant dayAt(int offset, int hour = 12)
{
    return Instant{ date::sys_days{ date::year{ 2026 } / 12 / 18 } + days{ offset } + hours{ hour } };
}

UsageSample sample(std::optional<std::string> model, Instant at, std::int64_t tokens)
{
    return test::sampleAt(Provider::claude, at, tokens, std::move(model));
}

} // namespace

// Models by name with the unnamed samples last; a model seen only more than a year ago is left out; each model's
// total over 1, 7 and 365 days added up by hand.
TEST(ModelUsage, BreakdownPerModelOverARange)
{
    const std::vector<UsageSample> samples = {
        sample("claude-sonnet-4-5", dayAt(0, 9), 100), sample(std::nullopt, dayAt(-2), 7),
        sample("claude-opus-4-1", dayAt(-3), 1000), sample("claude-sonnet-4-5", dayAt(-6, 0), 20),
        sample("claude-sonnet-4-5", dayAt(-7, 23), 300), // the eighth day back: outside 7 days
        sample("claude-haiku-3", dayAt(-365), 5), // before the year
        sample("claude-opus-4-1", dayAt(1), 40'000), // tomorrow: a clock ahead of ours
    };
    const auto breakdown = ModelUsage::breakdown(samples, dayAt(0, 10), Calendar::utc());

    struct Expected {
        std::optional<std::string> model;
        std::int64_t today, week, year;
    };
    const std::vector<Expected> expected = {
        { "claude-opus-4-1", 0, 1000, 1000 },
        { "claude-sonnet-4-5", 100, 120, 420 },
        { std::nullopt, 0, 7, 7 },
    };
    ASSERT_EQ(breakdown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].model.value_or("(unnamed)"));
        EXPECT_EQ(breakdown[i].model, expected[i].model);
        EXPECT_EQ(breakdown[i].tokens(1), expected[i].today);
        EXPECT_EQ(breakdown[i].tokens(7), expected[i].week);
        EXPECT_EQ(breakdown[i].tokens(365), expected[i].year);
    }
    EXPECT_TRUE(ModelUsage::breakdown({}, dayAt(0), Calendar::utc()).empty());
}
