// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndex.h"

#include "TestFiles.h"
#include "core/LogRoots.h"
#include "core/UsageIndexFile.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tokavane;
using namespace tokavane::test;
namespace fs = std::filesystem;

namespace
{

std::string compressed(const std::string &text, int level = 3)
{
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level));
    return out;
}

std::map<std::string, std::int64_t> perDay(const std::vector<UsageSample> &samples)
{
    std::map<std::string, std::int64_t> days;
    for (const UsageSample &s : samples)
        days[date::format("%F", date::floor<date::days>(s.timestamp))] += s.totalTokens;
    return days;
}

std::multiset<std::string> models(const std::vector<UsageSample> &samples)
{
    std::multiset<std::string> out;
    for (const UsageSample &s : samples)
        out.insert(s.model.value_or("-"));
    return out;
}

/// The small home folder of tests/core/data, with its compressed rollout made at run time.
struct FixtureHome {
    TempDir dir;
    fs::path home = dir.path() / "home";

    FixtureHome()
    {
        fs::copy(fs::path(TOKAVANE_CORE_TEST_DATA) / "home", home, fs::copy_options::recursive);
        writeFile(home / ".codex/sessions/2026/12/18/rollout-2026-12-18T21-24-38-01a28b0d-cccc.jsonl.zst",
            compressed(readFile(fs::path(TOKAVANE_CORE_TEST_DATA) / "rollout-compressed.jsonl")));
    }
    std::vector<fs::path> roots(Provider p) const { return logRoots(p, home, {}); }
};

} // namespace

// The tools' own shapes: a message written as two lines, a fork that copies its parent's lines, a sub-agent's file,
// a compaction boundary, the older config folder; Codex's turn models, the repeat around a compaction, the archive
// and a compressed rollout.
TEST(UsageIndex, CountsEveryFolderAndEveryRecordOnce)
{
    FixtureHome fixture;
    UsageIndex index;
    const UsageIndexResult claude = index.update(Provider::claude, fixture.roots(Provider::claude));
    EXPECT_EQ(
        perDay(*claude.samples), (std::map<std::string, std::int64_t>{ { "2026-12-18", 1619 }, { "2026-12-19", 25 } }));
    EXPECT_EQ(claude.samples->size(), 7u);
    for (const UsageSample &s : *claude.samples)
        EXPECT_EQ(s.model, "claude-test-1");
    EXPECT_EQ(claude.files, 5u);
    EXPECT_FALSE(claude.isPartial);

    const UsageIndexResult codex = index.update(Provider::codex, fixture.roots(Provider::codex));
    EXPECT_EQ(
        perDay(*codex.samples), (std::map<std::string, std::int64_t>{ { "2026-12-18", 2127 + 2330 + 550 + 770 } }));
    EXPECT_EQ(
        models(*codex.samples), (std::multiset<std::string>{ "gpt-test-a", "gpt-test-b", "gpt-test-a", "gpt-test-c" }));
    EXPECT_EQ(codex.files, 3u);
    EXPECT_FALSE(codex.isPartial);
    EXPECT_TRUE(std::is_sorted(codex.samples->begin(), codex.samples->end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; }));
}
