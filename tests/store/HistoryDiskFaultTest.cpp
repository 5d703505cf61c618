// SPDX-License-Identifier: GPL-3.0-or-later
// The history index kept on a cache that is full or read-only for real: a tmpfs of the test's own, in a private
// mount namespace entered before anything else runs.
#include "store/Preferences.h"
#include "store/UsageHistory.h"
#include "store/UsageStore.h"
#include "support/FakeQuotaSource.h"
#include "support/ScratchDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono;

namespace
{

enum class Fault { full, readOnly };

struct FaultCase {
    const char *name;
    Fault fault;
};
constexpr FaultCase faults[] = { { "full cache", Fault::full }, { "read-only cache", Fault::readOnly } };

bool breakDisk(ScratchDisk &disk, Fault fault)
{
    return fault == Fault::full ? disk.fill() : disk.setReadOnly(true);
}

bool mendDisk(ScratchDisk &disk, Fault fault)
{
    return fault == Fault::full ? disk.release() : disk.setReadOnly(false);
}

bool writeLog(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile f(path);
    return f.open(mode) && f.write(content) == content.size();
}

QByteArray codexLine(int day, int total)
{
    return QStringLiteral(R"({"timestamp":"2026-06-%1T09:00:00.000Z","type":"event_msg","payload":{"type":)"
                          R"("token_count","info":{"last_token_usage":{"input_tokens":1,"output_tokens":2,)"
                          R"("total_tokens":%2}}}})")
               .arg(day, 2, 10, QLatin1Char('0'))
               .arg(total)
               .toUtf8()
        + '\n';
}

std::int64_t total(const UsageAggregates &aggregates)
{
    return std::accumulate(aggregates.rows.begin(), aggregates.rows.end(), std::int64_t(0),
        [](std::int64_t sum, const UsageRow &row) { return sum + row.totalTokens; });
}

class HistoryDiskFault : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ScratchDisk::available())
            GTEST_SKIP() << "no private mount namespace here (needs root or unprivileged user namespaces)";
        ASSERT_TRUE(m_dir.isValid());
    }

    std::unique_ptr<UsageStore> storeWithIndexAt(const QString &indexFile)
    {
        auto preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
        preferences->setHomeFolder(m_home.toUtf8());
        UsageStore::Dependencies deps;
        deps.preferences = preferences;
        // No quota: the health is the history's.
        deps.quotaSource = std::make_shared<FakeQuotaSource>();
        deps.clock = [] { return Instant(sys_days(2026y / June / 15) + 12h); };
        deps.calendar = [] { return Calendar::utc(); };
        deps.historyIndexFile = indexFile.toStdString();
        deps.logEnvironment = LogEnvironment{};
        deps.claudeLimitsFile = std::filesystem::path();
        return std::make_unique<UsageStore>(std::move(deps));
    }

    static ::testing::AssertionResult refreshed(UsageStore &store)
    {
        store.refresh();
        if (!QTest::qWaitFor([&] { return store.isIdle(); }, 10000))
            return ::testing::AssertionFailure() << "the store never went idle";
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir m_dir;
    QString m_home = m_dir.filePath(QStringLiteral("home"));
    QString m_sessions = m_home + QStringLiteral("/.codex/sessions/2026/06");
};

// A history loaded from the index, which then cannot be saved, is shown whole: what logs deleted since left in it,
// and what was read since. It is not partial; the detail says the index is not saved.
TEST_F(HistoryDiskFault, AnIndexThatCannotBeSavedKeepsWhatItLoadedAndRead)
{
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.name);
        ScratchDisk disk;
        ASSERT_TRUE(disk.isMounted());
        const QString indexFile = disk.filePath(QStringLiteral("usage-index"));
        ASSERT_TRUE(writeLog(m_sessions + QStringLiteral("/10/old.jsonl"), codexLine(10, 1000)));
        ASSERT_TRUE(writeLog(m_sessions + QStringLiteral("/14/new.jsonl"), codexLine(14, 150)));
        {
            auto store = storeWithIndexAt(indexFile);
            ASSERT_TRUE(refreshed(*store));
            ASSERT_EQ(store->states()[1].summary.totalTokens, 1150);
            ASSERT_TRUE(QFile::exists(indexFile));
        }
        // The tool deletes its old log, and writes on in the new one; the cache can no longer be written.
        ASSERT_TRUE(QFile::remove(m_sessions + QStringLiteral("/10/old.jsonl")));
        ASSERT_TRUE(writeLog(m_sessions + QStringLiteral("/14/new.jsonl"), codexLine(15, 25), QIODevice::Append));
        // Nor its journal: a save would otherwise append its few bytes in room the journal already has.
        QFile::remove(indexFile + QStringLiteral(".journal"));
        ASSERT_TRUE(breakDisk(disk, c.fault));

        auto store = storeWithIndexAt(indexFile);
        ASSERT_TRUE(refreshed(*store));
        const ProviderState &codex = store->states()[1];
        EXPECT_EQ(codex.summary.totalTokens, 1175);
        EXPECT_FALSE(codex.isPartialHistory);
        EXPECT_TRUE(codex.detail.startsWith(QStringLiteral("Observed from local history (history index not saved: ")))
            << qPrintable(codex.detail);
        ASSERT_TRUE(mendDisk(disk, c.fault));
        QDir(m_home).removeRecursively();
    }
}

// With no index to load, the bounded read of the newest logs stands in until the first build is done, and says it
// is partial; once built, the history counts in full even though it cannot be saved.
TEST_F(HistoryDiskFault, WithNothingLoadedOnlyTheBoundedReadStandsInAndIsPartial)
{
    for (const FaultCase &c : faults) {
        SCOPED_TRACE(c.name);
        ScratchDisk disk;
        ASSERT_TRUE(disk.isMounted());
        ASSERT_TRUE(breakDisk(disk, c.fault));
        ASSERT_TRUE(writeLog(m_sessions + QStringLiteral("/14/rollout.jsonl"), codexLine(14, 150)));
        const std::vector<std::filesystem::path> roots{ m_home.toStdString() + "/.codex/sessions" };
        UsageHistory history(disk.filePath(QStringLiteral("usage-index")).toStdString());

        HistoryRead read = history.read(Provider::codex, roots);
        EXPECT_EQ(total(*read.aggregates), 150);
        EXPECT_TRUE(read.isPartial) << "the bounded read is not the whole history";

        ASSERT_TRUE(history.build({ std::vector<std::filesystem::path>{}, roots }, {}));
        read = history.read(Provider::codex, roots);
        EXPECT_EQ(total(*read.aggregates), 150);
        EXPECT_FALSE(read.isPartial);
        ASSERT_TRUE(read.notSaved);
        EXPECT_TRUE(read.notSaved->startsWith(QStringLiteral("history index not saved: ")))
            << qPrintable(*read.notSaved);
        ASSERT_TRUE(mendDisk(disk, c.fault));
        QDir(m_home).removeRecursively();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread exists: a user namespace can only be entered by a process with one thread.
    ScratchDisk::enterPrivateMounts();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
