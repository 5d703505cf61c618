// SPDX-License-Identifier: GPL-3.0-or-later
// The Dashboard and `tokavane report` read over the same history and the same days give the same tokens and the
// same cost at list prices: in all, per model and per project folder.
#include "app/ReportCommand.h"
#include "core/LocalUsageScanResult.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/popover/Analytics.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

using namespace tokavane;
using namespace std::chrono;

namespace
{

// Feeds one made-up history to a UsageStore, as the Dashboard reads it, and to runReport(), then
// compares the figures range by range. dependencies() gives both sides the same records, clock and
// UTC calendar, so a difference can only come from how they add up or price. The report's JSON is
// first collected into maps, against which the rows from Analytics are checked. The instant is
// fixed so that day boundaries do not depend on when the test runs.
const Instant fixedNow = Instant(sys_days(2026y / June / 15) + 12h + 30min);

// Moves the time back by whole days plus one minute per day, so the records do not all fall on the
// same time of day. Even 180 days ago is only three hours earlier, 09:30, and so still on the
// intended UTC day. A null model or project leaves that field unset.
UsageSample request(Provider provider, int daysAgo, const char *model, const char *project, TokenKinds kinds)
{
    UsageSample s;
    s.provider = provider;
    s.timestamp = fixedNow - days(daysAgo) - minutes(daysAgo);
    if (model)
        s.model = model;
    if (project)
        s.project = project;
    s.kinds = kinds;
    s.totalTokens = kinds.sum();
    return s;
}

/// Every kind, a long prompt, a model without a price, a record without a model or a folder, history kept only as a
/// total, spread over the three ranges, with a request on each range's first day and one on the day before it.
std::vector<UsageSample> history()
{
    std::vector<UsageSample> samples = {
        request(Provider::claude, 0, "claude-sonnet-4-5-20250929", "/w/app", { 1'000, 2'000, 10'000, 500, 100'000 }),
        request(Provider::claude, 2, "claude-sonnet-4-5-20250929", "/w/app", { 5'000, 1'000, 0, 0, 200'000 }),
        request(Provider::claude, 5, "claude-opus-4-1-20250805", "/w/site", { 100, 1'000, 0, 4'000, 20'000 }),
        request(Provider::claude, 12, "claude-unlisted", "/w/app", { 11'100, 0, 0, 0, 0 }),
        request(Provider::claude, 20, nullptr, nullptr, { 300, 40, 0, 0, 0 }),
        request(Provider::claude, 90, "claude-haiku-4-5-20251001", "/w/site", { 7'000, 3'000, 1'000, 0, 50'000 }),
        request(Provider::codex, 1, "gpt-5-codex", "/w/app", { 10'000, 2'000, 0, 0, 90'000 }),
        request(Provider::codex, 40, "gpt-5", nullptr, { 1'000'000, 0, 0, 0, 0 }),
    };
    // Today counts as the first day, so a 7-day range reaches back 6 days: from June 15 to June 9.
    // The Claude request falls on that day and the Codex one on June 8, just outside. An error of
    // one day on either side would change the totals.
    for (int first : { 6, 29, 179 }) {
        samples.push_back(request(Provider::claude, first, "claude-opus-4-1", "/w/edge", { 1'000, 100, 0, 0, 0 }));
        samples.push_back(request(Provider::codex, first + 1, "gpt-5", "/w/edge", { 2'000, 200, 0, 0, 0 }));
    }
    // Kept from an older index: its total, no kinds.
    UsageSample old = request(Provider::claude, 3, "claude-sonnet-4-5-20250929", "/w/site", {});
    // Set after request(), which has filled in the sum of the empty kinds.
    old.totalTokens = 2'500;
    samples.push_back(old);
    return samples;
}

// Points HOME at an empty temporary folder for the length of a test and makes the dependencies for
// both sides.
class DashboardReportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp() keeps the test body from running, so no test goes on
        // without its folder.
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(QDir().mkpath(m_dir.filePath(QStringLiteral("home"))));
        // No price file of this machine's user: both read the shipped prices.
        m_savedHome = qgetenv("HOME");
        // qgetenv() returns a null array for an unset variable and an empty one for a variable set
        // to nothing. TearDown() relies on this to leave an unset variable unset.
        m_savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("home"))));
        qunsetenv("XDG_CONFIG_HOME");
    }
    void TearDown() override
    {
        qputenv("HOME", m_savedHome);
        if (!m_savedConfig.isNull())
            qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }

    // `name` keeps the preferences and limits files of the two sides apart, so neither can read
    // what the other wrote.
    UsageStoreDependencies dependencies(const QString &name)
    {
        UsageStoreDependencies deps;
        deps.preferences = std::make_shared<Preferences>(m_dir.filePath(name + QStringLiteral(".conf")));
        deps.preferences->setHomeFolder(m_dir.filePath(QStringLiteral("home")).toUtf8());
        deps.codexCandidates = QStringList{};
        // Both sides must agree on the current time, or their ranges could begin on different
        // days.
        deps.clock = [] { return fixedNow; };
        deps.calendar = [] { return Calendar::utc(); };
        deps.logEnvironment = LogEnvironment{};
        deps.claudeLimitsFile = m_dir.filePath(name + QStringLiteral("-limits.json")).toStdString();
        deps.historyIndexFile = std::filesystem::path();
        // Stands in for reading logs: it ignores the folder and returns the records of the asked
        // provider. The samples are captured by value, so the reader keeps its own copy after this
        // function returns.
        deps.historyReader = [samples = history()](Provider provider, const std::filesystem::path &) {
            LocalUsageScanResult result;
            for (const UsageSample &sample : samples) {
                if (sample.provider == provider)
                    result.samples.push_back(sample);
            }
            return std::optional<LocalUsageScanResult>(std::move(result));
        };
        return deps;
    }

    QJsonArray reportProviders(int days, const char *by)
    {
        char *data = nullptr;
        std::size_t size = 0;
        // Collects what the report prints in memory. The stream allocates the buffer, and `data`
        // and `size` are only up to date after a flush or close, hence the fclose() before they
        // are read.
        std::FILE *out = open_memstream(&data, &size);
        std::FILE *err = std::fopen("/dev/null", "w");
        const int status
            = runReport({ QStringLiteral("--json"), QStringLiteral("--home"), m_dir.filePath(QStringLiteral("home")),
                            QStringLiteral("--days"), QString::number(days), QStringLiteral("--by"),
                            QString::fromLatin1(by), QStringLiteral("--offline") },
                dependencies(QStringLiteral("report")), out, err);
        std::fclose(out);
        std::fclose(err);
        // Copies the bytes, so the buffer can be freed before the JSON is parsed.
        const QByteArray json(data, qsizetype(size));
        std::free(data);
        // An EXPECT, because the ASSERT macros cannot be used in a function that returns a value.
        EXPECT_EQ(status, 0);
        return QJsonDocument::fromJson(json).object().value(QStringLiteral("providers")).toArray();
    }

    QTemporaryDir m_dir;
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
};

} // namespace

TEST_F(DashboardReportTest, TheDashboardAndTheReportAgreeOverEachRange)
{
    UsageStore store(dependencies(QStringLiteral("dashboard")));
    store.refresh();
    // The refresh goes on after refresh() returns, so the states are not compared until it has
    // ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isRefreshing(); }, 10000));
    ASSERT_TRUE(store.states()[0].aggregates && store.states()[1].aggregates);

    for (int range : Analytics::dashboardRanges) {
        SCOPED_TRACE(range);
        // Holds a pointer to the store's prices, so the store must outlive the query.
        const Analytics::RangeQuery query{ range, store.now(), store.calendar(), &store.prices() };
        // Grouping by project fills `groups`; the figures per model are read from the same answer,
        // so one report per range is enough.
        const QJsonArray providers = reportProviders(range, "project");
        ASSERT_EQ(providers.size(), 2);

        // In all.
        double usd = 0;
        qint64 unpriced = 0;
        qint64 tokens = 0;
        // Keyed by provider and model, so a model name used by both services would stay two
        // entries, while `projects` is keyed by folder alone.
        std::map<std::pair<QString, QString>, QJsonObject> models;
        std::map<QString, std::pair<qint64, double>> projects;
        for (const QJsonValue &value : providers) {
            const QJsonObject provider = value.toObject();
            usd += provider.value(QStringLiteral("costUSD")).toDouble();
            unpriced += provider.value(QStringLiteral("unpricedTokens")).toInteger();
            tokens += provider.value(QStringLiteral("totalTokens")).toInteger();
            for (const QJsonValue &model : provider.value(QStringLiteral("models")).toArray()) {
                const QJsonValue name = model.toObject().value(QStringLiteral("model"));
                // A null name becomes the label the Dashboard's row carries for requests without a
                // model, or the lookup below would miss it.
                models[{ provider.value(QStringLiteral("provider")).toString(),
                    name.isNull() ? QStringLiteral("Model not logged") : name.toString() }]
                    = model.toObject();
            }
            for (const QJsonValue &group : provider.value(QStringLiteral("groups")).toArray()) {
                const QJsonObject g = group.toObject();
                const QJsonValue key = g.value(QStringLiteral("key"));
                // A folder's first use creates an entry of zeros, and later ones add to it.
                // `/w/app` has requests from both services, so its entry holds the sum of the two.
                // A null key is stored under an empty path.
                auto &[groupTokens, groupUsd] = projects[key.isNull() ? QString() : key.toString()];
                groupTokens += g.value(QStringLiteral("tokens")).toInteger();
                groupUsd += g.value(QStringLiteral("costUSD")).toDouble();
            }
        }
        const std::optional<Cost> cost = Analytics::rangeCost(store.states(), query);
        ASSERT_TRUE(cost.has_value());
        // Costs are sums of doubles built up in separate ways, so they get a small tolerance;
        // token counts are integers and must match exactly.
        EXPECT_NEAR(cost->usd, usd, 2e-6);
        // Without this, two sides that both priced everything at zero would pass.
        EXPECT_GT(cost->usd, 0);
        EXPECT_EQ(cost->unpricedTokens, unpriced);
        EXPECT_EQ(Analytics::rangeTotal(store.states(), range), tokens);

        // Per model.
        const std::vector<Analytics::ModelRow> rows = Analytics::modelRows(store.states(), query);
        // The lookup below finds only rows the report lacks. Comparing the sizes also catches a
        // model that the report has and the Dashboard leaves out.
        EXPECT_EQ(rows.size(), models.size());
        for (const Analytics::ModelRow &row : rows) {
            SCOPED_TRACE(row.model.toStdString());
            // keyOf() has to give the same provider text as the report's JSON, as it is half of
            // the map's key.
            const auto found = models.find({ QString::fromStdString(std::string(keyOf(row.provider))), row.model });
            ASSERT_NE(found, models.end());
            EXPECT_EQ(row.tokens, found->second.value(QStringLiteral("tokens")).toInteger());
            ASSERT_TRUE(row.cost.has_value());
            EXPECT_NEAR(row.cost->usd, found->second.value(QStringLiteral("costUSD")).toDouble(), 2e-6);
            EXPECT_EQ(row.cost->unpricedTokens, found->second.value(QStringLiteral("unpricedTokens")).toInteger());
        }

        // Per project folder, both services added up.
        const std::vector<Analytics::ProjectRow> folders = Analytics::projectRows(store.states(), query, QString());
        EXPECT_EQ(folders.size(), projects.size());
        for (const Analytics::ProjectRow &folder : folders) {
            SCOPED_TRACE(folder.folder.toStdString());
            // Looked up by the full path, as in the report, and not by the folder name shown in
            // the row.
            const auto found = projects.find(folder.path);
            ASSERT_NE(found, projects.end());
            EXPECT_EQ(folder.tokens, found->second.first);
            EXPECT_NEAR(folder.cost.usd, found->second.second, 2e-6);
        }
    }
}
