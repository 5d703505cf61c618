// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportCommand.h"
#include "store/Preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace tokavane;
using namespace std::chrono;

namespace
{

const Instant fixedNow = Instant(sys_days(2026y / June / 15) + 12h + 30min);

void writeFile(const QString &path, const QByteArray &content, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

struct ReportRun {
    int status = -1;
    std::string out;
    std::string err;
};

class ReportCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        const QByteArray claude
            = R"({"type":"assistant","timestamp":"2026-06-15T08:00:00.000Z","message":{"id":"a","usage":{"input_tokens":100,"output_tokens":20,"cache_read_input_tokens":5,"cache_creation_input_tokens":5}}})"
              "\n"
              R"({"type":"assistant","timestamp":"2026-06-13T08:00:00.000Z","message":{"id":"b","usage":{"input_tokens":1000}}})"
              "\n"
              R"({"type":"assistant","timestamp":"2026-01-01T08:00:00.000Z","message":{"id":"c","usage":{"input_tokens":7}}})"
              "\n";
        writeFile(m_home + QStringLiteral("/.claude/projects/demo/s.jsonl"), claude);
        const QByteArray codex
            = R"({"timestamp":"2026-06-14T22:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":300,"output_tokens":50,"total_tokens":350}}}})"
              "\n";
        writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/14/r.jsonl"), codex);
    }

    /// Runs the report with a fixed clock, UTC, throw-away preferences and the given codex candidates.
    ReportRun run(const QStringList &arguments, QStringList candidates = {})
    {
        UsageStoreDependencies deps;
        deps.preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
        deps.codexCandidates = std::move(candidates);
        deps.codexTimeout = milliseconds(5000);
        deps.clock = [] { return fixedNow; };
        deps.calendar = [] { return Calendar::utc(); };
        char *outData = nullptr;
        char *errData = nullptr;
        std::size_t outSize = 0;
        std::size_t errSize = 0;
        std::FILE *out = open_memstream(&outData, &outSize);
        std::FILE *err = open_memstream(&errData, &errSize);
        ReportRun r;
        r.status = runReport(arguments, std::move(deps), out, err);
        std::fclose(out);
        std::fclose(err);
        r.out.assign(outData, outSize);
        r.err.assign(errData, errSize);
        std::free(outData);
        std::free(errData);
        return r;
    }

    QString fakeCodex()
    {
        const QString path = m_dir.filePath(QStringLiteral("bin/codex"));
        writeFile(path,
            "#!/bin/sh\nIFS= read -r a; IFS= read -r b; IFS= read -r c\n"
            R"(echo '{"id":2,"result":{"rateLimits":{"primary":{"usedPercent":41.5,"windowDurationMins":300,"resetsAt":1797614807},"secondary":{"usedPercent":5,"windowDurationMins":10080,"resetsAt":1798007607.5}}}}')"
            "\nexec sleep 30\n",
            true);
        return path;
    }

    static QJsonObject parse(const std::string &text)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
        return doc.object();
    }

    QTemporaryDir m_dir;
    QString m_home;
};

} // namespace

TEST_F(ReportCommandTest, JsonWithBothLogs)
{
    const ReportRun r = run(
        { QStringLiteral("--json"), QStringLiteral("--home"), m_home, QStringLiteral("--days"), QStringLiteral("3") });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QJsonObject report = parse(r.out);
    EXPECT_EQ(report.value(QStringLiteral("generatedAt")).toString(), QStringLiteral("2026-06-15T12:30:00Z"));
    EXPECT_TRUE(report.value(QStringLiteral("combinedPercent")).isNull());
    const QJsonArray providers = report.value(QStringLiteral("providers")).toArray();
    ASSERT_EQ(providers.size(), 2);

    const QJsonObject claude = providers[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("provider")).toString(), QStringLiteral("claude"));
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Local history"));
    EXPECT_EQ(claude.value(QStringLiteral("detail")).toString(), QStringLiteral("Observed from local history"));
    EXPECT_EQ(claude.value(QStringLiteral("totalTokens")).toInteger(), 1130);
    EXPECT_EQ(claude.value(QStringLiteral("todayTokens")).toInteger(), 130);
    EXPECT_FALSE(claude.value(QStringLiteral("isPartialHistory")).toBool());
    EXPECT_FALSE(claude.value(QStringLiteral("isQuotaStale")).toBool());
    EXPECT_EQ(claude.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2026-06-15T12:30:00Z"));
    EXPECT_TRUE(claude.value(QStringLiteral("quota")).isNull());
    const QJsonArray days = claude.value(QStringLiteral("days")).toArray();
    ASSERT_EQ(days.size(), 3);
    EXPECT_EQ(days[0].toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-06-13"));
    EXPECT_EQ(days[0].toObject().value(QStringLiteral("tokens")).toInteger(), 1000);
    EXPECT_EQ(days[1].toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-06-14"));
    EXPECT_EQ(days[1].toObject().value(QStringLiteral("tokens")).toInteger(), 0);
    EXPECT_EQ(days[2].toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-06-15"));
    EXPECT_EQ(days[2].toObject().value(QStringLiteral("tokens")).toInteger(), 130);

    const QJsonObject codex = providers[1].toObject();
    EXPECT_EQ(codex.value(QStringLiteral("provider")).toString(), QStringLiteral("codex"));
    EXPECT_EQ(codex.value(QStringLiteral("totalTokens")).toInteger(), 350);
    EXPECT_EQ(codex.value(QStringLiteral("todayTokens")).toInteger(), 0);
    EXPECT_EQ(codex.value(QStringLiteral("days")).toArray().size(), 3);

    // Keys in the documented order.
    const auto position = [&](const char *key) { return r.out.find(std::string("\"") + key + "\":"); };
    EXPECT_LT(position("generatedAt"), position("combinedPercent"));
    EXPECT_LT(position("combinedPercent"), position("providers"));
    EXPECT_LT(position("provider"), position("health"));
    EXPECT_LT(position("updatedAt"), position("quota"));
    EXPECT_LT(position("quota"), position("days"));
}

TEST_F(ReportCommandTest, JsonQuota)
{
    const ReportRun r = run({ QStringLiteral("--json") }, { fakeCodex() });
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject report = parse(r.out);
    EXPECT_EQ(report.value(QStringLiteral("combinedPercent")).toInt(), 42);
    const QJsonObject codex = report.value(QStringLiteral("providers")).toArray()[1].toObject();
    EXPECT_EQ(codex.value(QStringLiteral("health")).toString(), QStringLiteral("Connected"));
    const QJsonObject quota = codex.value(QStringLiteral("quota")).toObject();
    const QJsonObject primary = quota.value(QStringLiteral("primary")).toObject();
    EXPECT_EQ(primary.value(QStringLiteral("usedPercent")).toDouble(), 41.5);
    EXPECT_EQ(primary.value(QStringLiteral("windowMinutes")).toInteger(), 300);
    EXPECT_EQ(primary.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-12-18T17:26:47Z"));
    const QJsonObject secondary = quota.value(QStringLiteral("secondary")).toObject();
    EXPECT_EQ(secondary.value(QStringLiteral("usedPercent")).toDouble(), 5.0);
    EXPECT_EQ(secondary.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-12-23T06:33:27.500Z"));
    // No grant: Claude asks for the folder and has 30 empty days.
    const QJsonObject claude = report.value(QStringLiteral("providers")).toArray()[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Permission"));
    EXPECT_TRUE(claude.value(QStringLiteral("updatedAt")).isNull());
    EXPECT_EQ(claude.value(QStringLiteral("days")).toArray().size(), 30);
}

TEST_F(ReportCommandTest, HomeIsForThisRunOnly)
{
    const QString prefs = m_dir.filePath(QStringLiteral("prefs.conf"));
    ASSERT_EQ(run({ QStringLiteral("--home"), m_home }).status, 0);
    EXPECT_FALSE(QFile::exists(prefs)); // the given preferences were never written
    const ReportRun after = run({ QStringLiteral("--json") });
    const QJsonObject claude = parse(after.out).value(QStringLiteral("providers")).toArray()[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Permission"));
}

TEST_F(ReportCommandTest, PlainTable)
{
    const ReportRun r
        = run({ QStringLiteral("--home"), m_home, QStringLiteral("--days"), QStringLiteral("2") }, { fakeCodex() });
    ASSERT_EQ(r.status, 0) << r.err;
    const QString text = QString::fromStdString(r.out);
    EXPECT_TRUE(text.contains(QStringLiteral("Claude   Local history  Observed from local history"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("Codex    Connected      Official usage API"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("primary:   41.5% used of a 300-minute window"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("Combined: 42%"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("2026-06-14"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("2026-06-15"))) << r.out;
    EXPECT_FALSE(text.contains(QStringLiteral("2026-06-13"))) << r.out;
}

TEST_F(ReportCommandTest, BadUsage)
{
    const std::vector<QStringList> cases = {
        { QStringLiteral("--days") },
        { QStringLiteral("--days"), QStringLiteral("0") },
        { QStringLiteral("--days"), QStringLiteral("366") },
        { QStringLiteral("--days"), QStringLiteral("ten") },
        { QStringLiteral("--days=-3") },
        { QStringLiteral("--home"), m_dir.filePath(QStringLiteral("missing")) },
        { QStringLiteral("--home") },
        { QStringLiteral("--verbose") },
        { QStringLiteral("extra") },
    };
    for (const QStringList &arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ReportRun r = run(arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // one line
        EXPECT_EQ(r.err.rfind("tokavane report: ", 0), 0u) << r.err;
    }
    const ReportRun ok = run({ QStringLiteral("--days=365"), QStringLiteral("--json") });
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(parse(ok.out)
                  .value(QStringLiteral("providers"))
                  .toArray()[0]
                  .toObject()
                  .value(QStringLiteral("days"))
                  .toArray()
                  .size(),
        365);
    const ReportRun help = run({ QStringLiteral("--help") });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tokavane report"), std::string::npos);
}

TEST_F(ReportCommandTest, UnwritableOutputIsAFailure)
{
    // A full disk (or a closed pipe) must not pass for a report that was printed.
    UsageStoreDependencies deps;
    deps.preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
    deps.codexCandidates = QStringList{};
    deps.clock = [] { return fixedNow; };
    deps.calendar = [] { return Calendar::utc(); };
    std::FILE *out = std::fopen("/dev/full", "w");
    ASSERT_NE(out, nullptr);
    char *errData = nullptr;
    std::size_t errSize = 0;
    std::FILE *err = open_memstream(&errData, &errSize);
    const int status = runReport({ QStringLiteral("--json") }, std::move(deps), out, err);
    std::fclose(out);
    std::fclose(err);
    const std::string message(errData, errSize);
    std::free(errData);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(message.rfind("tokavane report: ", 0), 0u) << message;
}
