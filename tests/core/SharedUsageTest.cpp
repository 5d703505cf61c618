// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/SharedUsage.h"
#include "core/UsageIndexFile.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

using namespace tokavane;
using namespace std::chrono;

namespace
{

const Instant now = Instant(sys_days(2027y / January / 5) + 12h);

SharedRecord record(std::uint64_t key, Instant at, std::int64_t input, std::int64_t output)
{
    SharedRecord r;
    r.key = key;
    r.bucket = UsageRow::bucketOf(at);
    r.kinds.input = input;
    r.kinds.output = output;
    r.totalTokens = input + output;
    return r;
}

SharedMonth sampleMonth()
{
    SharedMonth month;
    month.providers[0].add(record(0x1234567890abcdefULL, now - 2h, 1000, 100), "claude-x", "");
    month.providers[0].add(record(7, now - 1h, 5, 5), "claude-y", "/work/p");
    SharedRecord unknownKind = record(0, now - 3h, 10, 0);
    unknownKind.totalTokens = 25; // 15 tokens of no known kind
    month.providers[1].add(unknownKind, "", "");
    return month;
}

} // namespace

TEST(SharedUsageFile, MonthsAndManifestsReadBackAsWritten)
{
    const SharedMonth month = sampleMonth();
    SharedUsageFile::Failure failure{};
    const std::optional<SharedMonth> back = SharedUsageFile::decodeMonth(SharedUsageFile::encode(month), failure);
    ASSERT_TRUE(back);
    // Records come back in time order; the set is the same.
    ASSERT_EQ(back->providers[0].records.size(), 2u);
    EXPECT_EQ(back->providers[0].modelOf(back->providers[0].records[0]), "claude-x");
    EXPECT_EQ(back->providers[0].records[0].totalTokens, 1100);
    EXPECT_EQ(back->providers[0].projectOf(back->providers[0].records[1]), "/work/p");
    ASSERT_EQ(back->providers[1].records.size(), 1u);
    EXPECT_EQ(back->providers[1].records[0].totalTokens, 25);

    SharedManifest manifest;
    manifest.machineId = "0123456789abcdef0123456789abcdef";
    manifest.machineName = "laptop";
    manifest.personName = "Ada";
    manifest.writtenAt = now;
    ClaudeLimits limits;
    limits.receivedAt = now - 5min;
    limits.fiveHour = QuotaWindow{ 42.5, now + 1h, 300 };
    manifest.claudeLimits = limits;
    manifest.codexQuota = QuotaSnapshot{ Provider::codex, QuotaWindow{ 10, now + 2h, 300 },
        QuotaWindow{ 3, std::nullopt, 10080 }, MeasurementConfidence::exact };
    manifest.codexQuotaSeenAt = now - 1min;
    const std::optional<SharedManifest> read
        = SharedUsageFile::decodeManifest(SharedUsageFile::encode(manifest), failure);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, manifest);
}

// What a sync engine can leave in place of a file: each is refused whole, saying why.
TEST(SharedUsageFile, AFileCutShortDamagedOrNewerIsRefused)
{
    const std::string good = SharedUsageFile::encode(sampleMonth());
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string newer = good;
    newer[8] = 2;
    std::string zeros(good.size(), '\0');
    const std::string manifest = SharedUsageFile::encode(SharedManifest{});
    // Written by another program, or damaged before its checksum was taken: a time that overflows every instant.
    SharedMonth far = sampleMonth();
    SharedRecord farRecord = record(9, now, 1, 1);
    farRecord.bucket = std::int64_t(1) << 40;
    far.providers[0].add(farRecord, "claude-x", "");
    const struct {
        const char *name;
        std::string bytes;
        SharedUsageFile::Failure failure;
    } cases[] = {
        { "empty", "", SharedUsageFile::Failure::damaged },
        { "half copied", good.substr(0, good.size() / 2), SharedUsageFile::Failure::damaged },
        { "one byte short", good.substr(0, good.size() - 1), SharedUsageFile::Failure::damaged },
        { "header only", good.substr(0, 32), SharedUsageFile::Failure::damaged },
        { "a byte changed", flipped, SharedUsageFile::Failure::damaged },
        { "zeros (a sparse preallocation)", zeros, SharedUsageFile::Failure::damaged },
        { "a newer version", newer, SharedUsageFile::Failure::newerVersion },
        { "a manifest in a month's place", manifest, SharedUsageFile::Failure::damaged },
        { "a quarter-hour beyond any instant", SharedUsageFile::encode(far), SharedUsageFile::Failure::damaged },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SharedUsageFile::Failure failure{};
        EXPECT_FALSE(SharedUsageFile::decodeMonth(c.bytes, failure));
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(SharedUsageFile, NamesOfMonthsAndTheirConflictCopies)
{
    EXPECT_EQ(SharedUsageFile::monthOf(UsageRow::bucketOf(now)), "2027-01");
    EXPECT_EQ(SharedUsageFile::monthOf(UsageRow::bucketOf(Instant(sys_days(2026y / December / 31) + 23h + 59min))),
        "2026-12");
    const struct {
        const char *name;
        std::optional<std::string> month;
    } cases[] = {
        { "usage-2027-01.tkv", "2027-01" },
        { "usage-2027-01.sync-conflict-20270105-101010-ABCDEFG.tkv", "2027-01" },
        { "usage-2026-12 (conflicted copy 2027-01-05 101010).tkv", "2026-12" },
        { "usage-2027-13.tkv", std::nullopt },
        { "usage-2027-1.tkv", std::nullopt },
        { "usage-2027-01.tkv.tmp", std::nullopt },
        { ".usage-2027-01.tkv.AbC123", std::nullopt },
        { "usage-2027-01x.tkv", std::nullopt },
        { "manifest.tkv", std::nullopt },
    };
    for (const auto &c : cases)
        EXPECT_EQ(SharedUsageFile::monthOfFileName(c.name), c.month) << c.name;
    EXPECT_TRUE(SharedUsageFile::isManifestName("manifest.tkv"));
    EXPECT_TRUE(SharedUsageFile::isManifestName("manifest.sync-conflict-20270105-101010-ABCDEFG.tkv"));
    EXPECT_FALSE(SharedUsageFile::isManifestName(".manifest.tkv.Xy12Ab"));
    EXPECT_TRUE(SharedUsageFile::isMachineId("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(SharedUsageFile::isMachineId("../../etc"));
    EXPECT_FALSE(SharedUsageFile::isMachineId("0123456789ABCDEF0123456789ABCDEF"));
}

// Another machine's records join this one's once each: what this machine counts itself, and a record shared twice,
// add nothing; a record from a clock that runs ahead counts where it falls, but not in a running window.
TEST(SharedUsageJoin, EachRecordCountsOnceAndNoneLaterThanNowJoinsTheWindow)
{
    UsageSample mine;
    mine.provider = Provider::claude;
    mine.timestamp = now - 30min;
    mine.model = "claude-x";
    mine.kinds.input = 100;
    mine.totalTokens = 100;
    const UsageAggregates own
        = UsageAggregates::fromSamples(Provider::claude, std::span(&mine, 1), UsageAggregates::recentStart(now));

    SharedRecords other;
    other.add(record(1, now - 30min, 100, 0), "claude-x", ""); // the same record, read there too
    other.add(record(2, now - 20min, 40, 2), "claude-z", "");
    other.add(record(2, now - 20min, 40, 2), "claude-z", ""); // a second copy of it
    other.add(record(0, now - 10min, 3, 0), "", ""); // no key: counts
    other.add(record(3, now + 3h, 7, 0), "claude-x", ""); // three hours ahead

    SharedUsageJoin join(own, { { 1, 100 } });
    const Instant since = now - days(30);
    EXPECT_EQ(join.add(other, since), 42 + 3 + 7);
    const UsageAggregates all = std::move(join).result(now);
    EXPECT_EQ(totalUsage(all, since, now + days(1)).tokens, 100 + 42 + 3 + 7);
    EXPECT_EQ(totalUsage(all, since, now).tokens, 100 + 42 + 3);
    for (const UsageSample &s : all.recent)
        EXPECT_LE(s.timestamp, now);
    EXPECT_EQ(all.recent.size(), 3u);
}

// A heavy user's year (a thousand Claude requests and two hundred Codex responses a day, over a working day) costs
// its 8-byte keys and little more, even with token counts as unpredictable as they come.
TEST(SharedUsageFile, AHeavyYearStaysSmall)
{
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const char *models[] = { "claude-sonnet-4-5-20250929", "claude-opus-4-1-20250805", "claude-haiku-4-5" };
    std::size_t bytes = 0;
    std::size_t records = 0;
    const Instant start = Instant(sys_days(2026y / January / 1));
    for (int month = 0; month < 12; ++month) {
        SharedMonth m;
        for (int day = 0; day < 30; ++day) {
            for (int i = 0; i < 1200; ++i) {
                const Instant at = start + days(month * 30 + day) + 8h + minutes(i * 600 / 1200);
                SharedRecord r = record(next(), at, std::int64_t(next() % 50), std::int64_t(next() % 2000));
                r.kinds.cacheRead = std::int64_t(next() % 150000);
                r.kinds.cacheWrite5m = std::int64_t(next() % 5000);
                r.totalTokens = r.kinds.sum();
                const std::size_t p = i % 6 == 0 ? 1 : 0;
                m.providers[p].add(r, p == 0 ? models[next() % 3] : "gpt-5-codex", "");
                ++records;
            }
        }
        bytes += SharedUsageFile::encode(m).size();
    }
    RecordProperty("bytes", std::to_string(bytes));
    std::printf("a heavy year: %zu records in %zu bytes (%.1f bytes a record)\n", records, bytes,
        double(bytes) / double(records));
    EXPECT_LT(bytes, records * 16);
}

// A file from another machine that is intact but declares more records than its bytes can hold is refused before
// anything of that size is made: memory stays in proportion to the file, whatever it declares.
TEST(SharedUsageFile, CountsBeyondTheFileAreRefused)
{
    // The payload: no models, no projects, a record count as large as the bytes after it, and zeros.
    constexpr std::size_t size = 16 * 1024 * 1024;
    std::string payload = std::string("\x00\x00", 2);
    std::uint64_t count = size - 8;
    while (count >= 0x80) {
        payload.push_back(char(std::uint8_t(count) | 0x80));
        count >>= 7;
    }
    payload.push_back(char(count));
    payload.resize(size, '\0');
    std::string frame(ZSTD_compressBound(payload.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), payload.data(), payload.size(), 1));
    const auto le = [](std::uint64_t v, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out.push_back(char(std::uint8_t(v >> (8 * i))));
        return out;
    };
    // The header as every version writes it: magic, version, kind (2: a month), decoded size, checksum.
    const std::string file = "TKVSHARE" + le(1, 4) + le(2, 4) + le(payload.size(), 8)
        + le(UsageIndexFile::hash(frame, 0x746b7673686172ULL), 8) + frame;
    payload.clear();
    payload.shrink_to_fit();

    const auto kib = [](const char *field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field))
                return std::int64_t(std::stoll(line.substr(std::strlen(field))));
        }
        return std::int64_t(-1);
    };
    const std::int64_t before = kib("VmRSS:");
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    SharedUsageFile::Failure failure{};
    EXPECT_FALSE(SharedUsageFile::decodeMonth(file, failure));
    EXPECT_EQ(failure, SharedUsageFile::Failure::damaged);
    if (!reset || before < 0)
        GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    // The decoded bytes (16 MiB) and little more; not a record per byte.
    EXPECT_LT(kib("VmHWM:") - before, 64 * 1024);
}
