// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexTokens.h"

#include "TestFiles.h"
#include "core/LogRoots.h"
#include "core/UsageIndex.h"

#include <gtest/gtest.h>

#include <set>

namespace tokavane
{
namespace
{

    namespace fs = std::filesystem;

    // Against the history an update hands out, from every sample's time stamp on: the fixture's Claude logs hold
    // records copied into a fork and written as two lines, which must count once, as the largest copy.
    TEST(UsageIndexTokensTest, AgreesWithTheIndexHistoryFromEveryStart)
    {
        test::TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::copy(fs::path(TOKAVANE_CORE_TEST_DATA) / "home", home, fs::copy_options::recursive);
        const fs::path file = dir.path() / "usage-index";
        UsageIndex index = UsageIndex::open(file);
        for (const Provider provider : allProviders) {
            const UsageIndexResult result = index.update(provider, logRoots(provider, home, {}));
            ASSERT_FALSE(result.samples->empty());
            std::error_code error;
            ASSERT_TRUE(index.save(error)) << error.message();

            std::set<Instant> starts{ distantPast, result.samples->back().timestamp + std::chrono::microseconds(1) };
            for (const UsageSample &s : *result.samples)
                starts.insert(s.timestamp);
            for (const Instant since : starts) {
                std::int64_t expected = 0;
                for (const UsageSample &s : *result.samples) {
                    if (s.timestamp >= since)
                        expected += s.totalTokens;
                }
                EXPECT_EQ(tokensSince(file, provider, since), expected)
                    << keyOf(provider) << " since " << since.time_since_epoch().count();
            }
        }
    }

    TEST(UsageIndexTokensTest, NothingWithoutAReadableIndex)
    {
        test::TempDir dir;
        EXPECT_EQ(tokensSince(dir.path() / "absent", Provider::claude, distantPast), std::nullopt);
        test::writeFile(dir.path() / "junk", "not an index");
        EXPECT_EQ(tokensSince(dir.path() / "junk", Provider::claude, distantPast), std::nullopt);
        EXPECT_EQ(tokensSince(dir.path(), Provider::claude, distantPast), std::nullopt);
    }

} // namespace
} // namespace tokavane
