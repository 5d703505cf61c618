// SPDX-License-Identifier: GPL-3.0-or-later
// The logs that the real command-line tools wrote, kept beside the source tree (see the folder's README): each
// time zone and set-up must give exactly the per-day totals listed with them.
#include "TestFiles.h"
#include "core/Calendar.h"
#include "core/LogRoots.h"
#include "core/UsageIndex.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

using namespace tokavane;
namespace fs = std::filesystem;

namespace
{

using test::TempDir;

// Runs the index over a writable, expanded copy of the recorded logs and compares its totals per
// day with expected.json. expandCopy() prepares the home folder once; then each pair of time zone
// and set-up gets its own index, which reads the folders logRoots() names for each provider.
// perDay() turns the samples into the same day-to-tokens shape as the listed figures, so both
// sides compare as maps.
std::string quoted(const fs::path &p)
{
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : p.native())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// A writable copy of `from` with every NAME.jsonl.xz expanded into NAME.jsonl.
bool expandCopy(const fs::path &from, const fs::path &to)
{
    fs::copy(from, to, fs::copy_options::recursive);
    for (const auto &item : fs::recursive_directory_iterator(to)) {
        // The copy can inherit read-only modes, but expanding and removing need writable folders.
        // A folder is visited before its contents, so it is writable in time.
        fs::permissions(item.path(), fs::perms::owner_write, fs::perm_options::add);
        if (item.is_regular_file() && item.path().extension() == ".xz") {
            // stem() drops only the last extension, so NAME.jsonl.xz leaves NAME.jsonl.
            const fs::path out = item.path().parent_path() / item.path().stem();
            const std::string command = "xz -dc " + quoted(item.path()) + " > " + quoted(out);
            if (std::system(command.c_str()) != 0)
                return false;
        }
    }
    for (auto it = fs::recursive_directory_iterator(to); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().extension() == ".xz")
            fs::remove(it->path());
    }
    return true;
}

using DayTotals = std::map<std::string, std::int64_t>;

DayTotals perDay(const std::vector<UsageSample> &samples, const Calendar &calendar)
{
    DayTotals days;
    for (const UsageSample &s : samples) {
        // The calendar's zone decides the day, so a sample near midnight can fall on different
        // dates in different zones.
        const CivilDate d = calendar.civilDate(s.timestamp);
        // A date such as 2026-12-18 takes ten characters and the terminating zero.
        char name[16];
        std::snprintf(name, sizeof name, "%04d-%02u-%02u", d.year, d.month, d.day);
        days[name] += s.totalTokens;
    }
    return days;
}

} // namespace

TEST(RealLogs, EveryZoneAndSetUpGivesTheExpectedDays)
{
    const fs::path logs = TOKAVANE_REAL_LOGS;
    ASSERT_TRUE(fs::exists(logs / "expected.json")) << "the real logs are gone from " << logs;

    TempDir dir;
    const fs::path home = dir.path() / "home";
    ASSERT_TRUE(expandCopy(logs / "home", home));

    simdjson::dom::parser parser;
    simdjson::dom::element expected;
    ASSERT_EQ(parser.load((logs / "expected.json").native()).get(expected), simdjson::SUCCESS);
    // These views point into the parser's document, so the parser must outlive them and not load
    // anything else meanwhile.
    std::string_view claudeDir, codexHome;
    ASSERT_EQ(expected["env"]["CLAUDE_CONFIG_DIR"].get(claudeDir), simdjson::SUCCESS);
    ASSERT_EQ(expected["env"]["CODEX_HOME"].get(codexHome), simdjson::SUCCESS);
    // The variables hold folders as a shell would pass them: absolute.
    const std::map<std::string, LogEnvironment> setUps{
        { "default", LogEnvironment{} },
        { "env", LogEnvironment{ (home / claudeDir).native(), (home / codexHome).native() } },
    };

    simdjson::dom::object zones;
    ASSERT_EQ(expected["zones"].get(zones), simdjson::SUCCESS);
    // Counts the comparisons, since an empty list of zones would otherwise pass without checking
    // anything.
    std::size_t compared = 0;
    for (const auto [zoneName, zone] : zones) {
        const std::optional<Calendar> calendar = Calendar::named(zoneName);
        ASSERT_TRUE(calendar) << zoneName;
        for (const auto [setUpName, setUp] : zone.get_object()) {
            SCOPED_TRACE(std::string(zoneName) + " " + std::string(setUpName));
            ASSERT_TRUE(setUps.contains(std::string(setUpName)));
            const LogEnvironment &environment = setUps.at(std::string(setUpName));
            // A new index for each set-up keeps samples read under one from reaching the next.
            UsageIndex index;
            for (const Provider provider : allProviders) {
                const UsageIndexResult result = index.update(provider, logRoots(provider, home, environment));
                EXPECT_FALSE(result.isPartial);
                EXPECT_EQ(result.unreadableFiles, 0u);
                DayTotals want;
                for (const auto [day, tokens] : setUp[std::string(rawValue(provider))].get_object())
                    want[std::string(day)] = tokens.get_int64().value();
                // Days without samples have no entry in the map, so a day listed with 0 tokens
                // would not match a missing one.
                EXPECT_EQ(perDay(*result.samples, *calendar), want) << rawValue(provider);
                for (const UsageSample &s : *result.samples)
                    EXPECT_TRUE(s.model) << rawValue(provider) << " sample without a model";
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}
