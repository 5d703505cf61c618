// SPDX-License-Identifier: GPL-3.0-or-later
// The logs that the real command-line tools wrote, kept beside the source tree (see the folder's README): each
// time zone and set-up must give exactly the per-day totals listed with them.
#include "TestFiles.h"
#include "core/Calendar.h"
#include "core/CodexLoggedLimits.h"
#include "core/LogRoots.h"
#include "core/RecordedLimits.h"
#include "core/UsageIndex.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

using namespace tokavane;
namespace fs = std::filesystem;

namespace tokavane
{
void PrintTo(const TokenKinds &k, std::ostream *out)
{
    *out << "{ input " << k.input << ", output " << k.output << ", cacheWrite5m " << k.cacheWrite5m << ", cacheWrite1h "
         << k.cacheWrite1h << ", cacheRead " << k.cacheRead << " }";
}
} // namespace tokavane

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
using DayKinds = std::map<std::string, TokenKinds>;

std::string dayOf(const UsageSample &s, const Calendar &calendar)
{
    const CivilDate d = calendar.civilDate(s.timestamp);
    char name[16];
    std::snprintf(name, sizeof name, "%04d-%02u-%02u", d.year, d.month, d.day);
    return name;
}

DayTotals perDay(const std::vector<UsageSample> &samples, const Calendar &calendar)
{
    DayTotals days;
    for (const UsageSample &s : samples)
        days[dayOf(s, calendar)] += s.totalTokens;
    return days;
}

DayKinds kindsPerDay(const std::vector<UsageSample> &samples, const Calendar &calendar)
{
    DayKinds days;
    for (const UsageSample &s : samples)
        days[dayOf(s, calendar)] += s.kinds;
    return days;
}

/// The tokens of each kind per day, as worked out from the files by a short script of their own (Python, not these
/// readers): Claude's records counted once by message id and request id, the largest total kept, their cache
/// creation split by cache_creation; Codex's token counts by the repeat rule, cached input taken out of the input.
/// Their totals are those of expected.json. These logs hold no 1-hour cache writes and no Codex cache writes.
struct ExpectedKinds {
    const char *zone;
    const char *setUp;
    Provider provider;
    const char *day;
    TokenKinds kinds; // input, output, cacheWrite5m, cacheWrite1h, cacheRead
};
const ExpectedKinds expectedKinds[] = {
    { "UTC", "default", Provider::claude, "2026-12-18", { 93507, 9458, 931814, 0, 9311221 } },
    { "UTC", "default", Provider::codex, "2026-12-18", { 699300, 8151, 0, 0, 396000 } },
    { "UTC", "env", Provider::claude, "2026-12-18", { 1511, 154, 15022, 0, 150033 } },
    { "UTC", "env", Provider::codex, "2026-12-18", { 6100, 127, 0, 0, 6000 } },
    { "Etc/GMT-2", "default", Provider::claude, "2026-12-18", { 7110, 740, 70220, 0, 700330 } },
    { "Etc/GMT-2", "default", Provider::claude, "2026-12-19", { 86397, 8718, 861594, 0, 8610891 } },
    { "Etc/GMT-2", "default", Provider::codex, "2026-12-18", { 134700, 2754, 0, 0, 133500 } },
    { "Etc/GMT-2", "default", Provider::codex, "2026-12-19", { 564600, 5397, 0, 0, 262500 } },
    { "Etc/GMT-2", "env", Provider::claude, "2026-12-18", { 1511, 154, 15022, 0, 150033 } },
    { "Etc/GMT-2", "env", Provider::codex, "2026-12-18", { 6100, 127, 0, 0, 6000 } },
};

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
    std::size_t compared = 0;
    for (const auto [zoneName, zone] : zones) {
        const std::optional<Calendar> calendar = Calendar::named(zoneName);
        ASSERT_TRUE(calendar) << zoneName;
        for (const auto [setUpName, setUp] : zone.get_object()) {
            SCOPED_TRACE(std::string(zoneName) + " " + std::string(setUpName));
            ASSERT_TRUE(setUps.contains(std::string(setUpName)));
            const LogEnvironment &environment = setUps.at(std::string(setUpName));
            UsageIndex index;
            for (const Provider provider : allProviders) {
                const UsageIndexResult result = index.update(provider, logRoots(provider, home, environment));
                EXPECT_FALSE(result.isPartial);
                EXPECT_EQ(result.unreadableFiles, 0u);
                DayTotals want;
                for (const auto [day, tokens] : setUp[std::string(keyOf(provider))].get_object())
                    want[std::string(day)] = tokens.get_int64().value();
                EXPECT_EQ(perDay(*result.samples, *calendar), want) << keyOf(provider);
                DayKinds wantKinds;
                for (const ExpectedKinds &e : expectedKinds) {
                    if (e.zone == zoneName && e.setUp == setUpName && e.provider == provider)
                        wantKinds[e.day] = e.kinds;
                }
                EXPECT_EQ(kindsPerDay(*result.samples, *calendar), wantKinds) << keyOf(provider);
                for (const UsageSample &s : *result.samples) {
                    EXPECT_TRUE(s.model) << keyOf(provider) << " sample without a model";
                    // Every token of these logs has a known kind, and every record a session and its folder.
                    EXPECT_EQ(s.kinds.sum(), s.totalTokens) << keyOf(provider);
                    EXPECT_TRUE(s.sessionId && s.project) << keyOf(provider);
                }
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 0u);
}

// Every token_count event of the real rollouts that carries windows reads as the 5-hour and weekly windows Codex
// reported; those whose windows are null (and every other line) read as nothing.
TEST(RealLogs, CodexRolloutsCarryTheirRateLimits)
{
    TempDir dir;
    const fs::path home = dir.path() / "home";
    ASSERT_TRUE(expandCopy(fs::path(TOKAVANE_REAL_LOGS) / "home", home));
    std::size_t withWindows = 0;
    std::size_t tokenCounts = 0;
    for (const auto &item : fs::recursive_directory_iterator(home / ".codex")) {
        if (!item.is_regular_file() || item.path().extension() != ".jsonl")
            continue;
        std::istringstream lines(test::readFile(item.path()));
        for (std::string line; std::getline(lines, line);) {
            tokenCounts += line.find(R"("type":"token_count")") != std::string::npos;
            const auto limits = CodexLoggedLimitsReader::fromLine(line);
            if (!limits)
                continue;
            ++withWindows;
            SCOPED_TRACE(line.substr(0, 80));
            ASSERT_TRUE(limits->primary && limits->secondary);
            EXPECT_EQ(limits->primary->usedPercent, 42.0);
            EXPECT_EQ(limits->primary->windowMinutes, 300);
            EXPECT_EQ(limits->secondary->usedPercent, 5.0);
            EXPECT_EQ(limits->secondary->windowMinutes, 10080);
            EXPECT_TRUE(RecordedLimits::isCurrent(*limits->primary, limits->at, limits->at));
            EXPECT_TRUE(RecordedLimits::isCurrent(*limits->secondary, limits->at, limits->at));
        }
    }
    EXPECT_GT(withWindows, 0u);
    EXPECT_GT(tokenCounts, withWindows); // the ones with null windows
}
