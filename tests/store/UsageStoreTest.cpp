// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageStore.h"

#include "core/AtomicFile.h"
#include "core/ClaudeLimits.h"
#include "store/BackgroundLoads.h"
#include "store/HomeFolderPicker.h"
#include "store/LogFolderWatcher.h"
#include "store/Preferences.h"
#include "support/FakeQuotaSource.h"
#include "support/RecordedUsageSource.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <sys/stat.h>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// Runs a UsageStore against real log files in a temporary home folder, with a scripted quota
// source, picker, clock and calendar. A typical test writes logs, stores the home grant and
// scripts the quota answer, builds the store through the fixture, calls refresh() and waits until
// it is idle before reading the published states. Loads run on background threads and their
// results arrive through the event loop, so the waits have to keep that loop turning. The fixed
// time goes with the timestamps in the sample records: Claude's fall two hours earlier on the same
// UTC day, Codex's on the day before.
const Instant fixedNow = Instant(sys_days(2026y / June / 15) + 12h);

/// A picker that remembers the request and lets the test answer it.
class FakePicker : public HomeFolderPicker
{
public:
    // Nothing is answered here: the callback is kept until the test calls done itself, which may
    // be after the store has been destroyed. A second request overwrites the first one's callback.
    void open(
        const QString &startFolder, const QString &message, std::function<void(std::optional<QString>)> done) override
    {
        ++opened;
        this->startFolder = startFolder;
        this->message = message;
        this->done = std::move(done);
    }
    int opened = 0;
    QString startFolder;
    QString message;
    std::function<void(std::optional<QString>)> done;
};

// Creates missing parent folders and replaces old content, so a second call with less content
// rewrites a log shorter. The file is flushed and closed when f goes out of scope. A failed ASSERT
// returns from this helper alone, and the calling test runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// One assistant record, newline included, so that calls can be concatenated into a log. It adds
// input plus output to the totals: (100, 20) counts as 120. Records sharing an id count once,
// which lets a test repeat a line without changing the sum.
QByteArray claudeLine(const char *id, int input, int output)
{
    // Each arg() fills the lowest-numbered marker still left, so the order must stay id, input,
    // output.
    return QStringLiteral(R"({"type":"assistant","timestamp":"2026-06-15T10:00:00.000Z","message":{"id":"%1",)"
                          R"("model":"claude-x","usage":{"input_tokens":%2,"output_tokens":%3}}})")
               .arg(QLatin1String(id))
               .arg(input)
               .arg(output)
               .toUtf8()
        + '\n';
}

// One token_count record. The figure that reaches the summary is total_tokens, not the fixed 1 and
// 2 given for input and output: records of 1 and 1150 add up to 1151.
QByteArray codexLine(int total)
{
    return QStringLiteral(R"({"timestamp":"2026-06-14T09:00:00.000Z","type":"event_msg","payload":{"type":)"
                          R"("token_count","info":{"last_token_usage":{"input_tokens":1,"output_tokens":2,)"
                          R"("total_tokens":%1}}}})")
               .arg(total)
               .toUtf8()
        + '\n';
}

class UsageStoreTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body. The home folder exists afterwards
    // but is not granted yet; a test that needs its logs read calls grantHome() first.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
        m_preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
    }

    std::unique_ptr<UsageStore> makeStore(UsageStore::Dependencies deps = {})
    {
        deps.preferences = m_preferences;
        deps.picker = m_picker;
        deps.quotaSource = m_quota;
        if (!deps.clock)
            deps.clock = [] { return fixedNow; };
        deps.calendar = [] { return Calendar::utc(); };
        if (!deps.claudeLimitsFile)
            deps.claudeLimitsFile = claudeLimitsFile();
        // A fresh index for each test, and no log folders from the environment.
        if (!deps.historyIndexFile)
            deps.historyIndexFile = m_dir.filePath(QStringLiteral("cache/usage-index")).toStdString();
        deps.logEnvironment = LogEnvironment{};
        return std::make_unique<UsageStore>(std::move(deps));
    }

    void grantHome() { m_preferences->setHomeFolder(m_home.toUtf8()); }

    std::filesystem::path claudeLimitsFile() const
    {
        return m_dir.filePath(QStringLiteral("state/tokavane/claude-limits.json")).toStdString();
    }

    /// Records `limits` as `tokavane statusline` does: the file replaced whole.
    void recordClaudeLimits(const ClaudeLimits &limits)
    {
        std::filesystem::create_directories(claudeLimitsFile().parent_path());
        std::error_code error;
        ASSERT_TRUE(AtomicFile::write(claudeLimitsFile(), ClaudeLimitsFile::encode(limits), 0600, error))
            << error.message();
    }

    /// A store that watches the log folders, its watcher in `watcher`; fails where the watch cannot work.
    ::testing::AssertionResult makeWatchedStore(std::unique_ptr<UsageStore> &store, LogFolderWatcher *&watcher)
    {
        UsageStore::Dependencies deps;
        deps.watchLogFolders = true;
        store = makeStore(std::move(deps));
        watcher = store->findChild<LogFolderWatcher *>();
        if (!watcher)
            return ::testing::AssertionFailure() << "the store has no folder watcher";
        if (!watcher->isAvailable())
            return ::testing::AssertionFailure() << "no inotify here";
        return ::testing::AssertionSuccess();
    }

    /// Refreshes `store` and waits until it is idle and `services` of its services' folders are watched, as seen by
    /// `watching` (a spy on the store's watcher).
    static void refreshUntilWatched(UsageStore &store, const QSignalSpy &watching, qsizetype services)
    {
        store.refresh();
        waitForRefresh(store);
        ASSERT_TRUE(QTest::qWaitFor([&] { return watching.size() >= services; }, 10000));
    }

    /// Waits until the store is idle: its loads, a first build of the index and the reads after it are done.
    static void waitForRefresh(UsageStore &store)
    {
        // qWaitFor processes events while it polls, which lets finished loads deliver their
        // results. A timeout after ten seconds fails the test but returns only from this helper,
        // so the caller's later checks still run.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store.isIdle(); }, 10000));
        ASSERT_FALSE(store.isRefreshing());
    }

    // Declared first and so destroyed last, after the fixture has let go of the preferences whose
    // file lies in this folder.
    QTemporaryDir m_dir;
    std::shared_ptr<FakeQuotaSource> m_quota = std::make_shared<FakeQuotaSource>();
    QString m_home;
    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<FakePicker> m_picker = std::make_shared<FakePicker>();
};

} // namespace

// A new store has to give the view something complete before any load: both services in their
// fixed order, 365 day entries even without data, and no timer until an interval is set.
TEST_F(UsageStoreTest, StartsWithTwoWaitingStates)
{
    auto store = makeStore();
    ASSERT_EQ(store->states().size(), 2u);
    EXPECT_EQ(store->states()[0].provider, Provider::claude);
    EXPECT_EQ(store->states()[1].provider, Provider::codex);
    for (const ProviderState &s : store->states()) {
        EXPECT_EQ(s.health, SourceHealth::unavailable);
        EXPECT_EQ(s.detail, QStringLiteral("Waiting for first refresh"));
        EXPECT_FALSE(s.quota);
        EXPECT_EQ(s.summary.totalTokens, 0);
        EXPECT_EQ(s.summary.last365Days.size(), 365u);
        EXPECT_EQ(s.updatedAt, distantPast);
    }
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_FALSE(store->lastUpdated());
    EXPECT_FALSE(store->combinedPercent());
    EXPECT_FALSE(store->hasHomeAccess());
    EXPECT_FALSE(store->refreshInterval());
    EXPECT_TRUE(store->findChildren<QTimer *>().isEmpty());
}

TEST_F(UsageStoreTest, PublishesEachServiceInOrderAndRunsOnePairOfLoads)
{
    m_quota->answer(42);
    auto store = makeStore();
    // Both services emit the same three signals when published, so the expected sequence holds
    // whichever load finishes first. combinedPercentChanged is expected twice, although only Codex
    // brings a quota.
    std::vector<std::string> events;
    QObject::connect(store.get(), &UsageStore::statesChanged, [&] { events.push_back("states"); });
    QObject::connect(store.get(), &UsageStore::lastUpdatedChanged, [&] { events.push_back("lastUpdated"); });
    QObject::connect(store.get(), &UsageStore::combinedPercentChanged, [&] { events.push_back("combinedPercent"); });
    QObject::connect(store.get(), &UsageStore::isRefreshingChanged, [&] {
        events.push_back(store->isRefreshing() ? "refreshing" : "idle");
        // Every field is already assigned when its signal fires.
        if (!store->isRefreshing()) {
            EXPECT_EQ(store->combinedPercent(), 42);
        }
    });

    // The first call raises the flag at once, before the event loop turns; that is why the second
    // call already finds both services loading and adds neither an event nor a fetch.
    store->refresh();
    store->refresh(); // dropped: both services are loading
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_FALSE(store->canRefresh());
    waitForRefresh(*store);
    // Each service is published on its own as its load ends, the last one clearing the flag.
    EXPECT_EQ(events,
        (std::vector<std::string>{ "refreshing", "states", "lastUpdated", "combinedPercent", "states", "lastUpdated",
            "combinedPercent", "idle" }));
    EXPECT_EQ(m_quota->fetches(), 1);
    EXPECT_EQ(store->lastUpdated(), fixedNow);
    EXPECT_TRUE(store->canRefresh());

    // No grant, working tool.
    const ProviderState &claude = store->states()[0];
    const ProviderState &codexState = store->states()[1];
    // Without a home grant Claude has nothing to show, while Codex is connected through its quota
    // alone. The grant thus matters only to a service that has no live figure.
    EXPECT_EQ(claude.health, SourceHealth::permissionRequired);
    EXPECT_EQ(claude.detail, QStringLiteral("Home folder access required"));
    EXPECT_EQ(codexState.health, SourceHealth::connected);
    EXPECT_EQ(codexState.detail, QStringLiteral("Official usage API"));
    ASSERT_TRUE(codexState.quota);
    EXPECT_EQ(codexState.quota->primary.usedPercent, 42.0);
    EXPECT_FALSE(codexState.quota->secondary);
    EXPECT_EQ(codexState.updatedAt, fixedNow);
}

// The two services load independently: while one is blocked the other must still publish, and can
// be refreshed again. The grant is needed for the Claude history read to take place at all.
TEST_F(UsageStoreTest, AStuckHistoryReadHoldsUpOnlyItsOwnService)
{
    grantHome();
    // Claude's history read blocks, as on a stale network mount, until the test lets it go.
    std::promise<void> release;
    // The reader holds copies of this future and of the counter because its thread outlives the
    // store. If an ASSERT leaves the test early, destroying the promise also makes the future
    // ready, so the blocked thread still wakes up.
    std::shared_future<void> released = release.get_future().share();
    auto claudeReads = std::make_shared<std::atomic<int>>(0);
    UsageStore::Dependencies deps;
    deps.historyReader = [released, claudeReads](Provider provider, const std::filesystem::path &) {
        if (provider == Provider::claude) {
            ++*claudeReads;
            released.wait();
        }
        // An empty but successful result, so Codex's history read returns at once and its state
        // depends on the quota alone.
        return std::optional<LocalUsageScanResult>(LocalUsageScanResult{});
    };
    m_quota->answer(42);
    auto store = makeStore(std::move(deps));

    const auto codexPublished
        = [&] { return QTest::qWaitFor([&] { return !store->isLoading(Provider::codex); }, 10000); };
    store->refresh();
    ASSERT_TRUE(codexPublished());
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected);
    EXPECT_EQ(store->combinedPercent(), 42);
    // Claude still shows as refreshing, with what it had before.
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_TRUE(store->isLoading(Provider::claude));
    EXPECT_EQ(store->states()[0].detail, QStringLiteral("Waiting for first refresh"));
    // canRefresh() and isRefreshing() are both true here: a refresh is possible as long as at
    // least one service is not loading.
    EXPECT_TRUE(store->canRefresh());

    // The next refresh loads Codex again and leaves the stuck Claude load alone.
    QSignalSpy refreshing(store.get(), &UsageStore::isRefreshingChanged);
    store->refresh();
    EXPECT_TRUE(store->isLoading(Provider::codex));
    ASSERT_TRUE(codexPublished());
    EXPECT_EQ(m_quota->fetches(), 2);
    EXPECT_EQ(claudeReads->load(), 1);
    EXPECT_EQ(refreshing.count(), 0); // it never stopped refreshing
    // Codex has finished twice by now, so the one load left is the blocked Claude read. The count
    // belongs to BackgroundLoads and not to the store, and can still be read after the store is
    // gone.
    EXPECT_EQ(BackgroundLoads::running(), 1);

    // Destroying the store does not wait for the stuck load (still stuck after it), whose late result then goes
    // nowhere.
    store.reset();
    EXPECT_EQ(BackgroundLoads::running(), 1);
    release.set_value();
    EXPECT_TRUE(BackgroundLoads::waitForNone(seconds(10)));
    // Gives anything the late load may have queued for the main thread a chance to run, now that
    // its store no longer exists.
    QCoreApplication::processEvents();
}

// A Codex fetch that has not answered yet is left to finish: the next refresh loads only Claude again.
TEST_F(UsageStoreTest, AFetchStillRunningIsNotStartedAgain)
{
    std::promise<void> answer;
    // The hold is in place before the store exists, so the very first fetch blocks. The answer of
    // 42 is set up already but is not delivered until the promise is fulfilled.
    m_quota->holdUntil(answer.get_future().share());
    m_quota->answer(42);
    auto store = makeStore();
    const auto claudeDone = [&] { return QTest::qWaitFor([&] { return !store->isLoading(Provider::claude); }, 10000); };

    store->refresh();
    // The fetch starts on another thread, so the test waits until it has begun. Otherwise the
    // later count of 1 could not tell a fetch left running from one that had not started.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_quota->fetches() == 1; }, 10000));
    ASSERT_TRUE(claudeDone());
    EXPECT_TRUE(store->canRefresh());
    store->refresh();
    EXPECT_TRUE(store->isLoading(Provider::claude));
    ASSERT_TRUE(claudeDone());
    EXPECT_TRUE(store->isLoading(Provider::codex));
    EXPECT_EQ(m_quota->fetches(), 1);

    answer.set_value();
    waitForRefresh(*store);
    EXPECT_EQ(m_quota->fetches(), 1);
    EXPECT_EQ(store->combinedPercent(), 42);
    // Once it has answered, the next refresh fetches afresh.
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(m_quota->fetches(), 2);
}

// With neither a quota nor a home grant, the missing access decides the health and the text for
// both services. The failed tool lookup is carried separately in quotaFailure, and lastUpdated
// still moves because a refresh that finds nothing has also ended.
TEST_F(UsageStoreTest, MissingToolAndNoGrant)
{
    const QuotaFailure notFound{ QuotaFailure::Reason::notFound, { QStringLiteral("/nowhere/codex") }, {} };
    m_quota->fail(notFound);
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);
    for (const ProviderState &s : store->states()) {
        EXPECT_EQ(s.health, SourceHealth::permissionRequired);
        EXPECT_EQ(s.detail, QStringLiteral("Home folder access required"));
    }
    // The reason reaches the view with the state; Claude has no live source to miss.
    EXPECT_FALSE(store->states()[0].quotaFailure);
    EXPECT_EQ(store->states()[1].quotaFailure, notFound);
    EXPECT_FALSE(store->combinedPercent());
    EXPECT_EQ(store->lastUpdated(), fixedNow);
}

// A granted home whose logs hold nothing says where it looked, not that the user should log in.
TEST_F(UsageStoreTest, AHomeWithoutUsageSaysWhereItLooked)
{
    m_quota->fail(QuotaFailure{ QuotaFailure::Reason::timedOut, {}, {} });
    QDir(m_home).mkpath(QStringLiteral(".codex/sessions"));
    grantHome();
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);
    const QString home = QDir::cleanPath(m_home);
    EXPECT_EQ(store->states()[0].health, SourceHealth::unavailable);
    EXPECT_EQ(store->states()[0].detail, QStringLiteral("No Claude Code logs under %1/.claude yet").arg(home));
    EXPECT_EQ(store->states()[1].detail, QStringLiteral("No Codex usage in the last year under %1/.codex").arg(home));
}

TEST_F(UsageStoreTest, FailedFetchKeepsTheLastQuotaAsStale)
{
    // The quota keeps the exact 41.5, while the combined percentage is a whole number and shows
    // 42.
    m_quota->answer(41.5);
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected);
    EXPECT_EQ(store->combinedPercent(), 42);

    const QuotaFailure timedOut{ QuotaFailure::Reason::timedOut, {}, {} };
    m_quota->fail(timedOut);
    for (int round = 0; round < 2; ++round) { // it stays stale for as long as the fetch fails
        std::vector<std::optional<int>> combined;
        // The store is passed as the context object so that the disconnect at the end of the round
        // can name it as receiver. That disconnect is required: the lambda refers to combined,
        // which lives for one round only.
        QObject::connect(store.get(), &UsageStore::combinedPercentChanged, store.get(),
            [&] { combined.push_back(store->combinedPercent()); });
        store->refresh();
        waitForRefresh(*store);
        const ProviderState &s = store->states()[1];
        EXPECT_EQ(s.health, SourceHealth::stale);
        EXPECT_EQ(s.detail, QStringLiteral("Showing last successful quota"));
        EXPECT_TRUE(s.isQuotaStale);
        ASSERT_TRUE(s.quota);
        EXPECT_EQ(s.quota->primary.usedPercent, 41.5);
        EXPECT_EQ(store->combinedPercent(), 42);
        // Published once per service, never without the kept quota.
        EXPECT_EQ(combined, (std::vector<std::optional<int>>{ 42, 42 }));
        QObject::disconnect(store.get(), &UsageStore::combinedPercentChanged, store.get(), nullptr);
        EXPECT_EQ(s.quotaFailure, timedOut);
    }
    // One fetch from the first refresh and one from each of the two failing rounds. A stale quota
    // does not keep the store from asking again.
    EXPECT_EQ(m_quota->fetches(), 3);

    m_quota->answer(7);
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected);
    // A successful fetch clears the earlier failure along with the stale state.
    EXPECT_FALSE(store->states()[1].quotaFailure);
}

TEST_F(UsageStoreTest, ReadsTheGrantedHistoryWhole)
{
    // Record a appears twice and counts once: 120 + 10 = 130. All of it is stamped on the fixed
    // day, so today's figure and the total agree.
    writeFile(m_home + QStringLiteral("/.claude/projects/p/session.jsonl"),
        claudeLine("a", 100, 20) + claudeLine("a", 100, 20) + claudeLine("b", 5, 5));
    // A Codex log over 512 KiB: the bounded scan reads only its tail, the index all of it.
    QByteArray big(600 * 1024, ' ');
    // The padding is a single blank line. Its closing newline keeps the second record on a line of
    // its own, and at 600 KiB it pushes the first record out of the last 512 KiB. A tail read
    // gives 1150, a whole read 1151.
    big[big.size() - 1] = '\n';
    writeFile(
        m_home + QStringLiteral("/.codex/sessions/2026/06/14/rollout.jsonl"), codexLine(1) + big + codexLine(1150));
    grantHome();

    auto store = makeStore();
    EXPECT_TRUE(store->hasHomeAccess());
    store->refresh();
    waitForRefresh(*store);
    const ProviderState &claude = store->states()[0];
    EXPECT_EQ(claude.health, SourceHealth::localOnly);
    EXPECT_EQ(claude.detail, QStringLiteral("Observed from local history"));
    EXPECT_EQ(claude.summary.todayTokens, 130);
    EXPECT_EQ(claude.summary.totalTokens, 130);
    EXPECT_FALSE(claude.isPartialHistory);
    // Once indexed, the whole file counts and the history is no longer partial.
    const ProviderState &codexState = store->states()[1];
    EXPECT_EQ(codexState.health, SourceHealth::localOnly);
    EXPECT_EQ(codexState.detail, QStringLiteral("Observed from local history"));
    EXPECT_FALSE(codexState.isPartialHistory);
    EXPECT_EQ(codexState.summary.totalTokens, 1151);
    // The quota source was given no answer in this test; local history alone never produces a
    // combined percentage here.
    EXPECT_FALSE(store->combinedPercent());
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(QStringLiteral("cache/usage-index"))));
    EXPECT_EQ(store->logFolders(Provider::codex),
        (std::vector<std::filesystem::path>{
            m_home.toStdString() + "/.codex/sessions", m_home.toStdString() + "/.codex/archived_sessions" }));
}

// Nothing to load and nowhere to save: the index built in memory counts all the same (the whole log, not the last
// 512 KiB the bounded read takes), and the detail says why it is not kept.
TEST_F(UsageStoreTest, AnIndexThatCannotBeSavedCountsWhatItReadAndSaysWhy)
{
    QByteArray big(600 * 1024, ' ');
    big[big.size() - 1] = '\n';
    writeFile(
        m_home + QStringLiteral("/.codex/sessions/2026/06/14/rollout.jsonl"), codexLine(1) + big + codexLine(1150));
    grantHome();
    // The cache folder's place is taken by a file.
    writeFile(m_dir.filePath(QStringLiteral("blocked")), "");
    UsageStore::Dependencies deps;
    deps.historyIndexFile = m_dir.filePath(QStringLiteral("blocked/usage-index")).toStdString();
    auto store = makeStore(std::move(deps));
    store->refresh();
    waitForRefresh(*store);
    const ProviderState &codexState = store->states()[1];
    EXPECT_EQ(codexState.health, SourceHealth::localOnly);
    EXPECT_TRUE(codexState.detail.startsWith(QStringLiteral("Observed from local history (history index not saved: ")))
        << qPrintable(codexState.detail);
    EXPECT_FALSE(codexState.isPartialHistory);
    EXPECT_EQ(codexState.summary.totalTokens, 1151);
}

TEST_F(UsageStoreTest, AFileThatCannotBeReadCostsOnlyItselfAndIsCounted)
{
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/14/rollout.jsonl"), codexLine(1150));
    // A compressed log whose bytes are not zstd.
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/13/rollout.jsonl.zst"), "not compressed at all");
    grantHome();
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);
    const ProviderState &codexState = store->states()[1];
    EXPECT_EQ(codexState.summary.totalTokens, 1150);
    EXPECT_TRUE(codexState.isPartialHistory);
    EXPECT_EQ(codexState.detail, QStringLiteral("Partial local history (1 file could not be read)"));

    // One whose frame asks for a 256 MiB window says so: a zstd frame header and one raw block holding "{}\n".
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/13/large-window.jsonl.zst"),
        QByteArray("\x28\xb5\x2f\xfd\x00\x90\x19\x00\x00{}\n", 12));
    store->refreshHistory();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].detail,
        QStringLiteral(
            "Partial local history (2 files could not be read; 1 compressed file needs a window over 128 MiB)"));
}

// The index remembers what it has read from a log after that log is gone. Forgetting rebuilds the
// figures from the files that still exist: 120 + 10 stays 130 after the deletion and drops to 10
// after forgetHistory().
TEST_F(UsageStoreTest, DeletedLogsStayCountedUntilHistoryIsForgotten)
{
    const QString log = m_home + QStringLiteral("/.claude/projects/p/old.jsonl");
    writeFile(log, claudeLine("a", 100, 20));
    writeFile(m_home + QStringLiteral("/.claude/projects/p/new.jsonl"), claudeLine("b", 5, 5));
    grantHome();
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[0].summary.totalTokens, 130);

    // The tool cleans up an old log: what it held stays.
    ASSERT_TRUE(QFile::remove(log));
    store->refreshHistory();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[0].summary.totalTokens, 130);

    store->forgetHistory();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[0].summary.totalTokens, 10);
    // Also for the next process that opens the index.
    auto next = makeStore();
    next->refresh();
    waitForRefresh(*next);
    EXPECT_EQ(next->states()[0].summary.totalTokens, 10);
}

TEST_F(UsageStoreTest, ALineWrittenToALogShowsWithinSecondsWithoutStartingCodex)
{
    const QString log = m_home + QStringLiteral("/.claude/projects/p/session.jsonl");
    writeFile(log, claudeLine("a", 100, 20));
    grantHome();
    m_quota->answer(42);
    std::unique_ptr<UsageStore> store;
    LogFolderWatcher *watcher = nullptr;
    ASSERT_TRUE(makeWatchedStore(store, watcher));
    QSignalSpy watching(watcher, &LogFolderWatcher::watching);
    ASSERT_NO_FATAL_FAILURE(refreshUntilWatched(*store, watching, 1));
    ASSERT_EQ(store->states()[0].summary.totalTokens, 120);
    const int fetchesBefore = m_quota->fetches();

    // An agent appends a line to its session.
    QElapsedTimer clock;
    clock.start();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(claudeLine("b", 5, 5));
    file.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[0].summary.totalTokens == 130; }, 5000))
        << "the new line never showed";
    std::printf("an appended line showed in the figures after %lld ms\n", static_cast<long long>(clock.elapsed()));
    waitForRefresh(*store);
    EXPECT_EQ(m_quota->fetches(), fetchesBefore); // no quota asked for (no codex child)
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected); // the quota verdict stays

    // A new session in a new project folder is seen too.
    clock.restart();
    writeFile(m_home + QStringLiteral("/.claude/projects/q/other.jsonl"), claudeLine("c", 1, 1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[0].summary.totalTokens == 132; }, 5000));
    std::printf("a new session showed after %lld ms\n", static_cast<long long>(clock.elapsed()));
}

TEST_F(UsageStoreTest, AToolRunForTheFirstTimeAfterStartShowsLiveFromItsFirstLine)
{
    // Claude Code has run here; Codex never has: there is no ~/.codex yet.
    writeFile(m_home + QStringLiteral("/.claude/projects/p/session.jsonl"), claudeLine("a", 100, 20));
    grantHome();
    std::unique_ptr<UsageStore> store;
    LogFolderWatcher *watcher = nullptr;
    ASSERT_TRUE(makeWatchedStore(store, watcher));
    QSignalSpy watching(watcher, &LogFolderWatcher::watching);
    ASSERT_NO_FATAL_FAILURE(refreshUntilWatched(*store, watching, 2));
    ASSERT_EQ(store->states()[1].summary.totalTokens, 0);
    watching.clear();

    // Its first session creates ~/.codex/sessions/YYYY/MM/DD at once, and no refresh is asked for.
    const QString log = m_home + QStringLiteral("/.codex/sessions/2027/01/01/rollout.jsonl");
    writeFile(log, codexLine(100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[1].summary.totalTokens == 100; }, 5000))
        << "the first session never showed";
    // From then on its folders are watched like the others: the next line shows too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::any_of(watching.begin(), watching.end(), [](const QList<QVariant> &signal) {
                return signal.at(0).value<Provider>() == Provider::codex && signal.at(1).toInt() >= 4;
            });
        },
        10000));
    waitForRefresh(*store);
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(codexLine(50));
    file.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return store->states()[1].summary.totalTokens == 150; }, 5000))
        << store->states()[1].summary.totalTokens;
}

TEST_F(UsageStoreTest, AWatchedStoreLooksOnlyAtWhatChangedAndCountsAsAFullListingDoes)
{
    const QString projects = m_home + QStringLiteral("/.claude/projects");
    writeFile(projects + QStringLiteral("/p/session.jsonl"), claudeLine("a", 100, 20));
    writeFile(projects + QStringLiteral("/p/old.jsonl"), claudeLine("b", 7, 3));
    writeFile(projects + QStringLiteral("/r/rewritten.jsonl"), claudeLine("c", 50, 50) + claudeLine("d", 9, 1));
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/14/rollout.jsonl"), codexLine(100));
    grantHome();
    std::unique_ptr<UsageStore> watched;
    LogFolderWatcher *watcher = nullptr;
    ASSERT_TRUE(makeWatchedStore(watched, watcher));
    QSignalSpy watching(watcher, &LogFolderWatcher::watching);
    // The reference lists every log at every refresh (no watch), with an index of its own.
    UsageStore::Dependencies fullDeps;
    fullDeps.historyIndexFile = m_dir.filePath(QStringLiteral("cache/full-index")).toStdString();
    auto full = makeStore(std::move(fullDeps));

    const auto refreshBoth = [&] {
        watched->refresh();
        full->refresh();
        waitForRefresh(*watched);
        waitForRefresh(*full);
    };
    const auto expectSameFigures = [&](const char *when) {
        for (std::size_t i = 0; i < allProviders.size(); ++i) {
            EXPECT_EQ(watched->states()[i].summary, full->states()[i].summary) << when << ", service " << i;
            EXPECT_EQ(watched->states()[i].isPartialHistory, full->states()[i].isPartialHistory) << when;
        }
    };
    refreshBoth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watching.size() >= 2; }, 10000));
    // The refresh after the watch is in place still lists everything (writes made while the folders were being
    // listed went unseen); from then on only what changed is looked at.
    refreshBoth();
    ASSERT_EQ(watched->states()[0].summary.totalTokens, 240);
    expectSameFigures("before any change");

    // Between refreshes: a line appended, a new session in a new folder, a log deleted, one rewritten shorter,
    // and a new Codex day.
    QFile session(projects + QStringLiteral("/p/session.jsonl"));
    ASSERT_TRUE(session.open(QIODevice::Append));
    session.write(claudeLine("e", 5, 5));
    session.close();
    writeFile(projects + QStringLiteral("/q/new.jsonl"), claudeLine("f", 1, 1));
    ASSERT_TRUE(QFile::remove(projects + QStringLiteral("/p/old.jsonl")));
    writeFile(projects + QStringLiteral("/r/rewritten.jsonl"), claudeLine("c", 50, 50));
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/15/rollout.jsonl"), codexLine(23));

    // The live update sees every change...
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return watched->states()[0].summary.totalTokens == 242 && watched->states()[1].summary.totalTokens == 123;
        },
        10000))
        << watched->states()[0].summary.totalTokens << " " << watched->states()[1].summary.totalTokens;
    waitForRefresh(*watched);
    // ...and so does each refresh after it, both as a full listing counts.
    for (const char *when : { "after the changes", "a refresh later" }) {
        refreshBoth();
        expectSameFigures(when);
    }

    // A change made between two refreshes, with the live update still waiting to gather, counts all the same.
    ASSERT_TRUE(session.open(QIODevice::Append));
    session.write(claudeLine("g", 2, 2));
    session.close();
    refreshBoth();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched->states()[0].summary.totalTokens == 246; }, 10000));
    waitForRefresh(*watched);
    refreshBoth();
    expectSameFigures("after a write between refreshes");
}

TEST_F(UsageStoreTest, TimerIsReplacedAndClamped)
{
    auto store = makeStore();
    struct Case {
        int minutes;
        milliseconds expected;
    };
    // Zero and negative values are raised to one minute. The largest int gives about 1.3e14
    // milliseconds, far more than an int holds, yet refreshInterval() must report it in full.
    for (const Case &c : { Case{ 0, 60s }, Case{ -5, 60s }, Case{ 1, 60s }, Case{ 15, 900s },
             Case{ std::numeric_limits<int>::max(), minutes(std::numeric_limits<int>::max()) } }) {
        SCOPED_TRACE(c.minutes);
        store->setRefreshInterval(c.minutes);
        EXPECT_EQ(store->refreshInterval(), c.expected);
        const auto timers = store->findChildren<QTimer *>();
        // Still exactly one after several calls: a new interval must not leave the earlier timer
        // ticking beside it.
        ASSERT_EQ(timers.size(), 1);
        EXPECT_TRUE(timers.first()->isActive());
        // The timer's interval is an int in milliseconds, so a huge request must not wrap round to
        // zero or a negative value.
        EXPECT_GT(timers.first()->interval(), 0);
    }
    EXPECT_FALSE(store->isRefreshing()); // setting the interval does not refresh
}

TEST_F(UsageStoreTest, TimerTickRefreshes)
{
    auto store = makeStore();
    store->setRefreshInterval(5);
    QTimer *timer = store->findChildren<QTimer *>().value(0);
    ASSERT_TRUE(timer);
    // Five minutes: 5 * 60 * 1000 = 300000 ms.
    EXPECT_EQ(timer->interval(), 300000);
    timer->setInterval(10); // the same timer and slot, ticking sooner
    QSignalSpy spy(store.get(), &UsageStore::isRefreshingChanged);
    ASSERT_TRUE(spy.wait(5000));
    EXPECT_TRUE(store->isRefreshing());
    waitForRefresh(*store);
    timer->stop();
}

TEST_F(UsageStoreTest, HomeAccessThroughThePicker)
{
    auto store = makeStore();
    QSignalSpy access(store.get(), &UsageStore::hasHomeAccessChanged);
    QSignalSpy refreshing(store.get(), &UsageStore::isRefreshingChanged);

    store->requestHomeAccess();
    ASSERT_EQ(m_picker->opened, 1);
    EXPECT_EQ(m_picker->startFolder, QDir::homePath());
    EXPECT_EQ(m_picker->message, QStringLiteral("Choose your home folder to read Claude and Codex usage metadata."));

    m_picker->done(std::nullopt); // cancelled
    EXPECT_FALSE(store->hasHomeAccess());
    EXPECT_TRUE(m_preferences->homeFolder().isEmpty());
    EXPECT_EQ(access.count(), 0);
    EXPECT_EQ(refreshing.count(), 0);

    store->requestHomeAccess();
    m_picker->done(m_home); // confirmed
    EXPECT_TRUE(store->hasHomeAccess());
    EXPECT_EQ(m_preferences->homeFolder(), m_home.toUtf8());
    EXPECT_EQ(access.count(), 1);
    EXPECT_TRUE(store->isRefreshing());

    // A second grant while that refresh runs stores the folder but starts no second refresh.
    const QString other = m_dir.filePath(QStringLiteral("other"));
    QDir().mkpath(other);
    store->requestHomeAccess();
    m_picker->done(other);
    EXPECT_EQ(m_preferences->homeFolder(), other.toUtf8());
    waitForRefresh(*store);
    EXPECT_EQ(refreshing.count(), 2);

    // A folder that cannot be used: no access, the old grant stays, no refresh.
    store->requestHomeAccess();
    m_picker->done(m_dir.filePath(QStringLiteral("missing")));
    EXPECT_FALSE(store->hasHomeAccess());
    EXPECT_EQ(m_preferences->homeFolder(), other.toUtf8());
    EXPECT_FALSE(store->isRefreshing());

    // A picker that answers after the store is gone does nothing.
    store->requestHomeAccess();
    store.reset();
    m_picker->done(m_home);
}

TEST_F(UsageStoreTest, AFolderThatCannotBeStoredGrantsNoAccess)
{
    // Preferences on a FIFO take no write.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.conf"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ::testing::internal::CaptureStderr();
    m_preferences = std::make_shared<Preferences>(fifo);
    ::testing::internal::GetCapturedStderr();
    auto store = makeStore();
    QSignalSpy notSaved(store.get(), &UsageStore::homeAccessNotSaved);

    store->requestHomeAccess();
    m_picker->done(m_home);
    EXPECT_EQ(notSaved.count(), 1);
    EXPECT_FALSE(store->hasHomeAccess());
    EXPECT_TRUE(m_preferences->homeFolder().isEmpty());
    EXPECT_FALSE(store->isRefreshing());
}

TEST_F(UsageStoreTest, GrantResolvedAtConstruction)
{
    grantHome();
    EXPECT_TRUE(makeStore()->hasHomeAccess());
    ASSERT_TRUE(QDir(m_home).removeRecursively());
    auto store = makeStore();
    EXPECT_FALSE(store->hasHomeAccess());
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[0].health, SourceHealth::permissionRequired);
    EXPECT_EQ(m_preferences->homeFolder(), m_home.toUtf8()); // kept until replaced
}

TEST_F(UsageStoreTest, StoreDestroyedDuringARefresh)
{
    m_quota->answer(42);
    auto store = makeStore();
    store->refresh();
    store.reset();
    // The loads finish on their threads and find no store to report to.
    EXPECT_TRUE(BackgroundLoads::waitForNone(seconds(10)));
    QCoreApplication::processEvents();
    SUCCEED();
}

TEST_F(UsageStoreTest, StoreDestroyedAsItsLoadsFinish)
{
    // The loads read the clock last; the store goes the moment both have, while their results are on the way.
    const Qt::HANDLE mainThread = QThread::currentThreadId();
    // The gap between a load's last step and the delivery of its result is short and depends on
    // thread timing, so the race is tried many times.
    for (int round = 0; round < 200; ++round) {
        // Shared with the clock lambda, since a load may still be inside release() when the round
        // ends and the local pointer goes.
        auto finished = std::make_shared<QSemaphore>();
        UsageStore::Dependencies deps;
        deps.preferences = m_preferences;
        deps.quotaSource = m_quota;
        deps.clock = [finished, mainThread] {
            // The store may also ask for the time on the main thread. Counting those calls would
            // let acquire(2) return before both loads have reached their end.
            if (QThread::currentThreadId() != mainThread)
                finished->release();
            return fixedNow;
        };
        deps.calendar = [] { return Calendar::utc(); };
        auto store = std::make_unique<UsageStore>(std::move(deps));
        store->refresh();
        // Takes one permit for each of the two loads. It blocks without turning the event loop, so
        // no result can be delivered before the store is destroyed on the next line.
        finished->acquire(2);
        store.reset();
    }
    EXPECT_TRUE(BackgroundLoads::waitForNone(seconds(10)));
    QCoreApplication::processEvents();
}

TEST_F(UsageStoreTest, ASourcePublishesInTheOrderOfARefresh)
{
    auto source = std::make_shared<RecordedUsageSource>();
    UsageStore::Dependencies deps;
    deps.preferences = m_preferences;
    deps.quotaSource = m_quota;
    deps.clock = [] { return fixedNow; };
    deps.calendar = [] { return Calendar::utc(); };
    deps.source = source;
    auto store = std::make_unique<UsageStore>(std::move(deps));
    std::vector<std::string> events;
    QObject::connect(store.get(), &UsageStore::statesChanged, [&] { events.push_back("states"); });
    QObject::connect(store.get(), &UsageStore::lastUpdatedChanged, [&] { events.push_back("lastUpdated"); });
    QObject::connect(store.get(), &UsageStore::combinedPercentChanged, [&] { events.push_back("combinedPercent"); });
    QObject::connect(store.get(), &UsageStore::isRefreshingChanged, [&] { events.push_back("isRefreshing"); });
    QObject::connect(store.get(), &UsageStore::hasHomeAccessChanged, [&] { events.push_back("hasHomeAccess"); });
    // A copy of the initial states, changed for Codex only, so the published list keeps the
    // expected two entries in their order.
    std::vector<ProviderState> states = store->states();
    states[1].quota = QuotaSnapshot{};
    states[1].quota->primary.usedPercent = 67.5;
    // The signals arrive during the call itself, so no wait follows. isRefreshing is missing from
    // the expected list because publishing from a source starts no load.
    source->publish(states, fixedNow, true);
    EXPECT_EQ(events, (std::vector<std::string>{ "states", "lastUpdated", "combinedPercent", "hasHomeAccess" }));
    // 67.5 is rounded to the whole number 68.
    EXPECT_EQ(store->combinedPercent(), 68);
    EXPECT_EQ(store->lastUpdated(), fixedNow);
    EXPECT_TRUE(store->hasHomeAccess());
}

namespace
{

ClaudeLimits subscriptionFigures(Instant receivedAt, Instant fiveHourReset, Instant weekReset)
{
    ClaudeLimits limits;
    limits.receivedAt = receivedAt;
    limits.sessionId = "s-1";
    limits.fiveHour = QuotaWindow{ 41, fiveHourReset, 300 };
    limits.sevenDay = QuotaWindow{ 62.5, weekReset, 10080 };
    return limits;
}

/// A rollout line of Codex's with the limits it got with an answer at `at` (ISO 8601): 5-hour and weekly windows.
QByteArray codexLimitsLine(const char *at, double used, Instant fiveHourReset)
{
    const auto unix
        = [](Instant t) { return QByteArray::number(qint64(floor<seconds>(t).time_since_epoch().count())); };
    return QByteArray(R"({"timestamp":")") + at
        + R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1,)"
          R"("output_tokens":2,"total_tokens":3}},"rate_limits":{"limit_id":"codex","primary":{"used_percent":)"
        + QByteArray::number(used) + R"(,"window_minutes":300,"resets_at":)" + unix(fiveHourReset)
        + R"(},"secondary":{"used_percent":7.0,"window_minutes":10080,"resets_at":)" + unix(fiveHourReset + 96h)
        + "}}}}\n";
}

} // namespace

// Claude's recorded figures are its quota: both windows, with their source and age, connected, in the combined
// percentage; the estimate stays beside them. An API-key login recorded later takes them away.
TEST_F(UsageStoreTest, RecordedClaudeLimitsAreItsQuota)
{
    grantHome();
    writeFile(m_home + QStringLiteral("/.claude/projects/p/s.jsonl"), claudeLine("a", 100, 20));
    const Instant received = fixedNow - 3min;
    recordClaudeLimits(subscriptionFigures(received, fixedNow + 2h, fixedNow + 72h));
    m_quota->answer(30);
    auto store = makeStore();
    store->refresh();
    waitForRefresh(*store);

    const ProviderState &claude = store->states()[0];
    ASSERT_TRUE(claude.quota);
    EXPECT_EQ(claude.quota->provider, Provider::claude);
    EXPECT_EQ(claude.quota->primary, (QuotaWindow{ 41, fixedNow + 2h, 300 }));
    EXPECT_EQ(claude.quota->secondary, (QuotaWindow{ 62.5, fixedNow + 72h, 10080 }));
    EXPECT_EQ(claude.quota->confidence, MeasurementConfidence::exact);
    EXPECT_EQ(claude.quotaOrigin, QuotaOrigin::claudeCode);
    EXPECT_EQ(claude.quotaSeenAt, received);
    EXPECT_EQ(claude.health, SourceHealth::connected);
    EXPECT_EQ(claude.detail, QStringLiteral("Limits from Claude Code"));
    EXPECT_FALSE(claude.hasNoWindows);
    EXPECT_TRUE(claude.window);
    EXPECT_EQ(store->combinedPercent(), 41);
    EXPECT_EQ(store->states()[1].quotaOrigin, QuotaOrigin::live);

    ClaudeLimits apiKey = subscriptionFigures(received, fixedNow + 2h, fixedNow + 72h);
    apiKey.answerWithoutLimitsAt = fixedNow - 1min;
    recordClaudeLimits(apiKey);
    QSignalSpy changed(store.get(), &UsageStore::statesChanged);
    store->reloadRecordedLimits();
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(store->states()[0].quota);
    EXPECT_TRUE(store->states()[0].hasNoWindows);
    EXPECT_EQ(store->states()[0].health, SourceHealth::localOnly);
    EXPECT_EQ(store->combinedPercent(), 30);

    // A damaged file takes nothing away; newer figures whose windows have both reset are not shown.
    writeFile(QString::fromStdString(claudeLimitsFile().native()), "{\"version\":1,");
    store->reloadRecordedLimits();
    waitForRefresh(*store);
    EXPECT_TRUE(store->states()[0].hasNoWindows);
    ClaudeLimits reset = subscriptionFigures(fixedNow - 30s, fixedNow - 1h, fixedNow - 1min);
    reset.answerWithoutLimitsAt = apiKey.answerWithoutLimitsAt;
    recordClaudeLimits(reset);
    store->refresh();
    waitForRefresh(*store);
    EXPECT_FALSE(store->states()[0].quota);
    EXPECT_FALSE(store->states()[0].hasNoWindows);
    EXPECT_EQ(store->states()[0].health, SourceHealth::localOnly);
}

// The tray's store shows new figures as Claude Code records them, without reading the logs again, and stops
// showing the 5-hour window at its reset, with no refresh in between.
TEST_F(UsageStoreTest, RecordedLimitsFollowTheFileAndTheClock)
{
    grantHome();
    auto claudeReads = std::make_shared<std::atomic<int>>(0);
    UsageStore::Dependencies deps;
    deps.watchLogFolders = true;
    deps.clock = [] { return floor<microseconds>(system_clock::now()); };
    deps.historyReader = [claudeReads](Provider provider, const std::filesystem::path &) {
        if (provider == Provider::claude)
            ++*claudeReads;
        return std::optional<LocalUsageScanResult>(LocalUsageScanResult{});
    };
    auto store = makeStore(std::move(deps));
    store->refresh();
    waitForRefresh(*store);
    ASSERT_FALSE(store->states()[0].quota);
    const int reads = *claudeReads;

    const Instant now = floor<microseconds>(system_clock::now());
    recordClaudeLimits(subscriptionFigures(now, now + 3s, now + 72h));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[0].quota.has_value(); }, 10000));
    const ProviderState seen = store->states()[0];
    EXPECT_EQ(seen.quotaOrigin, QuotaOrigin::claudeCode);
    // Unless the 5-hour window reset before the store looked (a slow machine), it is the one shown.
    if (seen.quota->primary.windowMinutes == 300) {
        EXPECT_EQ(seen.quota->primary.usedPercent, 41);
        EXPECT_EQ(store->combinedPercent(), 41);
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[0].quota->primary.windowMinutes == 10080; }, 10000));
    }
    EXPECT_EQ(store->states()[0].quota->primary.usedPercent, 62.5);
    EXPECT_FALSE(store->states()[0].quota->secondary);
    EXPECT_FALSE(store->combinedPercent()); // the week is no 5-hour figure
    EXPECT_EQ(*claudeReads, reads);
}

// Without a live answer Codex shows the limits its own log recorded, with their age; that stand-in is never taken
// for a live quota kept from before (no "stale"), and a live answer replaces it.
TEST_F(UsageStoreTest, CodexLogStandsInForTheLiveAnswer)
{
    grantHome();
    const QString rollout = m_home + QStringLiteral("/.codex/sessions/2026/06/15/rollout-a.jsonl");
    writeFile(rollout, codexLine(500) + codexLimitsLine("2026-06-15T11:48:00Z", 42, fixedNow + 1h));
    m_quota->fail(QuotaFailure{});
    auto store = makeStore();
    for (const char *step : { "first refresh", "the fetch fails again" }) {
        SCOPED_TRACE(step);
        store->refresh();
        waitForRefresh(*store);
        const ProviderState &codex = store->states()[1];
        ASSERT_TRUE(codex.quota);
        EXPECT_EQ(codex.quota->primary, (QuotaWindow{ 42, fixedNow + 1h, 300 }));
        EXPECT_EQ(codex.quota->secondary->usedPercent, 7);
        EXPECT_EQ(codex.quotaOrigin, QuotaOrigin::codexLog);
        EXPECT_EQ(codex.quotaSeenAt, fixedNow - 12min);
        EXPECT_FALSE(codex.isQuotaStale);
        EXPECT_EQ(codex.health, SourceHealth::localOnly);
        EXPECT_EQ(codex.detail, QStringLiteral("Observed from local history"));
        EXPECT_TRUE(codex.quotaFailure);
        EXPECT_EQ(store->combinedPercent(), 42);
    }

    m_quota->answer(55);
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].quota->primary.usedPercent, 55);
    EXPECT_EQ(store->states()[1].quotaOrigin, QuotaOrigin::live);
    EXPECT_FALSE(store->states()[1].quotaSeenAt);
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected);

    // A kept live quota still wins over the log.
    m_quota->fail(QuotaFailure{});
    store->refresh();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].quota->primary.usedPercent, 55);
    EXPECT_EQ(store->states()[1].quotaOrigin, QuotaOrigin::live);
    EXPECT_TRUE(store->states()[1].isQuotaStale);

    // Logged windows that have reset are not shown.
    writeFile(rollout, codexLine(500) + codexLimitsLine("2026-06-15T06:00:00Z", 42, fixedNow - 1h));
    auto later = makeStore();
    later->refresh();
    waitForRefresh(*later);
    ASSERT_TRUE(later->states()[1].quota);
    EXPECT_EQ(later->states()[1].quota->primary.windowMinutes, 10080);
}

// While codex has not answered yet, its log's figures show; the answer then replaces them.
TEST_F(UsageStoreTest, CodexLogShowsWhileTheAnswerIsAwaited)
{
    grantHome();
    writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/15/rollout-a.jsonl"),
        codexLine(500) + codexLimitsLine("2026-06-15T11:48:00Z", 42, fixedNow + 1h));
    std::promise<void> answer;
    m_quota->holdUntil(answer.get_future().share());
    m_quota->answer(55);
    auto store = makeStore();
    store->refresh();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->states()[1].quota.has_value(); }, 10000));
    EXPECT_TRUE(store->isLoading(Provider::codex));
    EXPECT_EQ(store->states()[1].quotaOrigin, QuotaOrigin::codexLog);
    EXPECT_EQ(store->states()[1].quota->primary.usedPercent, 42);
    EXPECT_EQ(store->combinedPercent(), 42);
    answer.set_value();
    waitForRefresh(*store);
    EXPECT_EQ(store->states()[1].quotaOrigin, QuotaOrigin::live);
    EXPECT_EQ(store->states()[1].quota->primary.usedPercent, 55);
    EXPECT_EQ(store->states()[1].health, SourceHealth::connected);
}
