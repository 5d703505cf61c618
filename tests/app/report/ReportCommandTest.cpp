// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ReportCommand.h"
#include "core/AtomicFile.h"
#include "core/ClaudeLimits.h"
#include "core/LocalUsageScanResult.h"
#include "core/SharedUsage.h"
#include "store/Preferences.h"
#include "store/ShareFolder.h"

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

// The "now" of these tests unless one sets m_now: a Monday, half past twelve UTC. The dates,
// windows and day counts expected below are worked out from it, so moving it means reworking them.
const Instant fixedNow = Instant(sys_days(2026y / June / 15) + 12h + 30min);

// Returns nothing because ASSERT needs a void function; a failure leaves only this helper, and the
// calling test runs on. Truncate lets a second call replace a file, as loggedOutCodex() does with
// the script of fakeCodex(). The close comes before the permissions, so the script is complete on
// disk once it can be run.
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

// What one call of runReport() returned and wrote to its two streams, kept apart so that a test
// can demand silence on one of them.
struct ReportRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs runReport() in the test process with its surroundings replaced. The folders, preferences,
// index and fake tools live in m_dir, which is new for each test, while several runs within one
// test share them; that is how a test sees what an earlier run stored. $HOME belongs to the whole
// process, so it is changed in SetUp() and put back in TearDown().
class ReportCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_home = m_dir.filePath(QStringLiteral("home"));
        // $HOME is where a report without a grant reads: an empty folder unless a test says otherwise.
        m_savedHome = qgetenv("HOME");
        // The folder exists but holds nothing, which the report treats differently from a missing
        // one: readable without logs here, nothing to read in NothingToRead.
        const QString empty = m_dir.filePath(QStringLiteral("empty-home"));
        QDir().mkpath(empty);
        qputenv("HOME", QFile::encodeName(empty));
        // The figures later tests count on: 100 + 20 + 5 + 5 = 130 tokens today, 1000 on 13 June
        // and 7 on 1 January. The default 30 days reach back to 17 May, so they hold 1130 and
        // leave out the 7.
        const QByteArray claude
            = R"({"type":"assistant","timestamp":"2026-06-15T08:00:00.000Z","message":{"id":"a","usage":{"input_tokens":100,"output_tokens":20,"cache_read_input_tokens":5,"cache_creation_input_tokens":5}}})"
              "\n"
              R"({"type":"assistant","timestamp":"2026-06-13T08:00:00.000Z","message":{"id":"b","usage":{"input_tokens":1000}}})"
              "\n"
              R"({"type":"assistant","timestamp":"2026-01-01T08:00:00.000Z","message":{"id":"c","usage":{"input_tokens":7}}})"
              "\n";
        writeFile(m_home + QStringLiteral("/.claude/projects/demo/s.jsonl"), claude);
        // 350 tokens at 22:00 UTC on 14 June: yesterday in UTC, but already the 15th in a zone
        // more than two hours ahead, which the Tokyo case of Ranges uses.
        const QByteArray codex
            = R"({"timestamp":"2026-06-14T22:00:00.000Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":300,"output_tokens":50,"total_tokens":350}}}})"
              "\n";
        writeFile(m_home + QStringLiteral("/.codex/sessions/2026/06/14/r.jsonl"), codex);
    }

    /// Runs the report with a fixed clock, UTC, throw-away preferences and the given codex candidates.
    ReportRun run(const QStringList &arguments, QStringList candidates = {})
    {
        // Built anew for each run, because runReport() takes it by move.
        UsageStoreDependencies deps;
        // A new object on the same file each time, so a run sees what a test or an earlier run has
        // stored there, as a new process would.
        deps.preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
        deps.codexCandidates = std::move(candidates);
        deps.codexTimeout = milliseconds(5000);
        // The lambda holds a copy of m_now, so time stands still during a run. A test that needs
        // another moment must set m_now before it calls run().
        deps.clock = [now = m_now] { return now; };
        // UTC whatever the zone of the machine. A --timezone among the arguments still takes
        // effect, as the Tokyo and Berlin cases show.
        deps.calendar = [] { return Calendar::utc(); };
        deps.historyIndexFile = m_dir.filePath(QStringLiteral("cache/usage-index")).toStdString();
        // Left at its defaults rather than filled from the test process, so variables set for the
        // real tools play no part.
        deps.logEnvironment = LogEnvironment{};
        deps.claudeLimitsFile = claudeLimitsFile();
        // Replaces the reading of logs by fixed samples. The reader ignores the folder it is given
        // and keeps the samples of the provider asked for; a provider with none gets an empty
        // result, not a missing one. The samples are copied into the lambda, so it does not depend
        // on the fixture.
        if (m_samples) {
            deps.historyReader = [samples = *m_samples](Provider provider, const std::filesystem::path &) {
                LocalUsageScanResult result;
                for (const UsageSample &sample : samples) {
                    if (sample.provider == provider)
                        result.samples.push_back(sample);
                }
                return std::optional<LocalUsageScanResult>(std::move(result));
            };
        }
        char *outData = nullptr;
        char *errData = nullptr;
        std::size_t outSize = 0;
        std::size_t errSize = 0;
        // open_memstream() sets the pointer and the size only on a flush or close, so both streams
        // are closed before the text is taken. The buffers belong to the caller and are freed
        // after the copy.
        std::FILE *out = open_memstream(&outData, &outSize);
        std::FILE *err = open_memstream(&errData, &errSize);
        ReportRun r;
        r.status = runReport(arguments, std::move(deps), out, err);
        std::fclose(out);
        std::fclose(err);
        // Copied by size, so a zero byte in the output would be kept and not cut the text short.
        r.out.assign(outData, outSize);
        r.err.assign(errData, errSize);
        std::free(outData);
        std::free(errData);
        return r;
    }

    // The file does not exist until a test writes it, so in the other tests Claude has no recorded
    // limits. Its folder has to be made first.
    std::filesystem::path claudeLimitsFile() const
    {
        return m_dir.filePath(QStringLiteral("state/tokavane/claude-limits.json")).toStdString();
    }

    /// A codex that answers with a quota, after leaving `ran` beside itself.
    QString fakeCodex()
    {
        // The script reads three lines before it answers, so it speaks only after the report has
        // sent its requests. `exec` then puts `sleep` in the shell's place, leaving one process
        // that stays alive: the report must use the answer without waiting for the tool to exit.
        // The second reset time has half a second, to see fractions carried through.
        const QString path = m_dir.filePath(QStringLiteral("bin/codex"));
        writeFile(path,
            "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\nIFS= read -r a; IFS= read -r b; IFS= read -r c\n"
            R"(echo '{"id":2,"result":{"rateLimits":{"primary":{"usedPercent":41.5,"windowDurationMins":300,"resetsAt":1797614807},"secondary":{"usedPercent":5,"windowDurationMins":10080,"resetsAt":1798007607.5}}}}')"
            "\nexec sleep 30\n",
            true);
        return path;
    }

    /// A codex without a login: it answers with an error in its own words.
    QString loggedOutCodex()
    {
        const QString path = m_dir.filePath(QStringLiteral("bin/codex"));
        writeFile(path,
            "#!/bin/sh\nIFS= read -r a; IFS= read -r b; IFS= read -r c\n"
            R"(printf '%s\n' '{"id":2,"error":{"code":-32600,"message":"Not logged in.\u001b[31m Run codex login"}}')"
            "\nexec sleep 30\n",
            true);
        return path;
    }

    static QJsonObject provider(const QJsonObject &report, int i)
    {
        return report.value(QStringLiteral("providers")).toArray()[i].toObject();
    }

    // A parse error is recorded with the text and an empty object is returned, so the checks that
    // follow fail too instead of crashing.
    static QJsonObject parse(const std::string &text)
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
        return doc.object();
    }

    // The variable outlives the test, and without this the next one would save a path inside a
    // deleted folder as the original $HOME. Google Test calls TearDown() after a failed ASSERT as
    // well.
    void TearDown() override { qputenv("HOME", m_savedHome); }

    QString prefsPath() const { return m_dir.filePath(QStringLiteral("prefs.conf")); }

    QTemporaryDir m_dir;
    QString m_home;
    QByteArray m_savedHome;
    // Groups moves this into January 2027; run() reads it at each call.
    Instant m_now = fixedNow;
    /// Read instead of the logs, when set.
    std::optional<std::vector<UsageSample>> m_samples;
};

} // namespace

TEST_F(ReportCommandTest, JsonWithBothLogs)
{
    // Three days counted back from today, today included: 13, 14 and 15 June.
    const ReportRun r = run(
        { QStringLiteral("--json"), QStringLiteral("--home"), m_home, QStringLiteral("--days"), QStringLiteral("3") });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QJsonObject report = parse(r.out);
    EXPECT_EQ(report.value(QStringLiteral("schemaVersion")).toInt(), 2);
    EXPECT_EQ(report.value(QStringLiteral("generatedAt")).toString(), QStringLiteral("2026-06-15T12:30:00Z"));
    EXPECT_EQ(report.value(QStringLiteral("timeZone")).toString(), QStringLiteral("UTC"));
    EXPECT_EQ(report.value(QStringLiteral("range")).toObject(),
        QJsonObject({ { QStringLiteral("since"), QStringLiteral("2026-06-13") },
            { QStringLiteral("until"), QStringLiteral("2026-06-15") }, { QStringLiteral("days"), 3 } }));
    EXPECT_EQ(report.value(QStringLiteral("home")).toObject(),
        QJsonObject({ { QStringLiteral("folder"), m_home }, { QStringLiteral("source"), QStringLiteral("option") } }));
    // No codex was offered and no Claude limits are recorded, so there is no quota to combine:
    // null, not 0.
    EXPECT_TRUE(report.value(QStringLiteral("combinedPercent")).isNull());
    const QJsonArray providers = report.value(QStringLiteral("providers")).toArray();
    ASSERT_EQ(providers.size(), 2);

    const QJsonObject claude = providers[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("provider")).toString(), QStringLiteral("claude"));
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Local history"));
    EXPECT_EQ(claude.value(QStringLiteral("detail")).toString(), QStringLiteral("Observed from local history"));
    EXPECT_EQ(claude.value(QStringLiteral("detailCode")).toString(), QStringLiteral("localHistory"));
    // 130 + 1000; the 7 tokens of January lie outside the three days.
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
    // A day without tokens keeps its row with a 0, so the rows run without gaps and can be counted
    // on by position.
    EXPECT_EQ(days[1].toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-06-14"));
    EXPECT_EQ(days[1].toObject().value(QStringLiteral("tokens")).toInteger(), 0);
    EXPECT_EQ(days[2].toObject().value(QStringLiteral("date")).toString(), QStringLiteral("2026-06-15"));
    EXPECT_EQ(days[2].toObject().value(QStringLiteral("tokens")).toInteger(), 130);

    const QJsonObject codex = providers[1].toObject();
    EXPECT_EQ(codex.value(QStringLiteral("provider")).toString(), QStringLiteral("codex"));
    EXPECT_EQ(codex.value(QStringLiteral("totalTokens")).toInteger(), 350);
    // Codex's only record is from 22:00 the evening before, in UTC, so today has nothing while the
    // total has 350.
    EXPECT_EQ(codex.value(QStringLiteral("todayTokens")).toInteger(), 0);
    EXPECT_EQ(codex.value(QStringLiteral("days")).toArray().size(), 3);

    // Keys in the documented order.
    const auto position = [&](const char *key) { return r.out.find(std::string("\"") + key + "\":"); };
    // The order is checked on the raw text because a QJsonObject sorts its keys and would hide it.
    // The closing quote and colon in the pattern keep "provider" from finding "providers" and
    // "detail" from finding "detailCode".
    EXPECT_LT(position("generatedAt"), position("combinedPercent"));
    EXPECT_LT(position("combinedPercent"), position("providers"));
    EXPECT_LT(position("provider"), position("health"));
    EXPECT_LT(position("updatedAt"), position("quota"));
    // Looked up with its bracket, since `range` also has a "days", holding a number, earlier in
    // the text.
    EXPECT_LT(position("quota"), r.out.find(R"("days":[)"));
    EXPECT_LT(position("schemaVersion"), position("generatedAt"));
    EXPECT_LT(position("detail"), position("detailCode"));
}

// Text from the logs reaches the JSON escaped as JSON needs, and reads back as the same text.
TEST_F(ReportCommandTest, JsonCarriesModelNamesThatNeedEscaping)
{
    // The names are put into the log in escaped form, decoded when the log is read, escaped again
    // in the report and decoded by parse(). A step that escaped twice or not at all would change
    // the text or break the JSON.
    const QString home = m_dir.filePath(QStringLiteral("escape-home"));
    struct Case {
        const char *inLog; // the name as written inside the log's JSON string
        QString text;
    };
    const Case cases[] = { { R"(quote\"d)", QStringLiteral("quote\"d") },
        { R"(back\\slash)", QStringLiteral("back\\slash") }, { R"(line\nfeed\r)", QStringLiteral("line\nfeed\r") },
        { R"(tab\t\u0001)", QStringLiteral("tab\t\u0001") },
        { "caf\xC3\xA9 \xE2\x98\x95", QStringLiteral("caf\u00E9 \u2615") } };
    // Each line has an id of its own, m0 to m4, and the same 10 tokens, so the models differ only
    // in name.
    QByteArray log;
    int id = 0;
    for (const Case &c : cases) {
        log += QByteArray(R"({"type":"assistant","timestamp":"2026-06-15T10:00:00Z","message":{"id":"m)")
            + QByteArray::number(id++) + R"(","model":")" + c.inLog
            + R"(","usage":{"input_tokens":10,"output_tokens":0}}})" + '\n';
    }
    writeFile(home + QStringLiteral("/.claude/projects/a/one.jsonl"), log);
    const ReportRun r = run({ QStringLiteral("--json"), QStringLiteral("--home"), home });
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonArray models = parse(r.out)
                                  .value(QStringLiteral("providers"))
                                  .toArray()[0]
                                  .toObject()
                                  .value(QStringLiteral("models"))
                                  .toArray();
    QStringList names;
    for (const QJsonValue &model : models)
        names << model.toObject().value(QStringLiteral("model")).toString();
    // Looked up by name rather than position, as models with equal tokens have no order this test
    // relies on. The size check then rules out a name that was split, doubled or invented.
    for (const Case &c : cases)
        EXPECT_TRUE(names.contains(c.text)) << c.inLog;
    EXPECT_EQ(names.size(), qsizetype(std::size(cases)));
}

TEST_F(ReportCommandTest, JsonQuota)
{
    // Without --home and without a grant, the logs are looked for in the empty $HOME, so this
    // report has a quota but no tokens.
    const ReportRun r = run({ QStringLiteral("--json") }, { fakeCodex() });
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject report = parse(r.out);
    // The primary window decides: 41.5 is rounded up to 42, while the secondary window stands at
    // 5. The unrounded 41.5 stays in the quota itself.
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
    // The reset was given as 1798007607.5 seconds; the half second is written as .500, while a
    // whole second gets no fraction.
    EXPECT_EQ(secondary.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-12-23T06:33:27.500Z"));
    EXPECT_TRUE(codex.value(QStringLiteral("quotaError")).isNull());
    EXPECT_EQ(codex.value(QStringLiteral("quotaSource")).toString(), QStringLiteral("live"));
    EXPECT_TRUE(codex.value(QStringLiteral("quotaSeenAt")).isNull());
    // No grant: $HOME was read, and it holds no logs; the detail says so rather than advise a login.
    const QJsonObject claude = report.value(QStringLiteral("providers")).toArray()[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Unavailable"));
    EXPECT_EQ(claude.value(QStringLiteral("detail")).toString(),
        QStringLiteral("No Claude Code logs under ~/.claude yet (read below ~: no folder is granted)"));
    EXPECT_EQ(claude.value(QStringLiteral("detailCode")).toString(), QStringLiteral("noLogs"));
    // True although there are no tokens: the folder could be read and was found empty. That is why
    // there are 30 rows of zeros, the default range, where an unreadable home is marked false.
    EXPECT_EQ(claude.value(QStringLiteral("hasHistory")), QJsonValue(true));
    EXPECT_EQ(claude.value(QStringLiteral("days")).toArray().size(), 30);
    EXPECT_EQ(report.value(QStringLiteral("home")).toObject().value(QStringLiteral("source")).toString(),
        QStringLiteral("shell"));
}

// --offline starts no codex: the quota is null and says why. Without it, a codex that is not logged in is quoted.
TEST_F(ReportCommandTest, QuotaErrors)
{
    const QString codex = fakeCodex();
    const ReportRun offline = run({ QStringLiteral("--json"), QStringLiteral("--offline") }, { codex });
    ASSERT_EQ(offline.status, 0) << offline.err;
    // The fake codex leaves `ran` beside itself as its first act, so the missing file shows that
    // it was never started, not just that its answer was dropped.
    EXPECT_FALSE(QFile::exists(m_dir.filePath(QStringLiteral("bin/ran"))));
    const QJsonObject report = parse(offline.out);
    EXPECT_TRUE(report.value(QStringLiteral("combinedPercent")).isNull());
    const QJsonObject quiet = provider(report, 1);
    EXPECT_TRUE(quiet.value(QStringLiteral("quota")).isNull());
    EXPECT_EQ(quiet.value(QStringLiteral("quotaError")).toObject().value(QStringLiteral("code")).toString(),
        QStringLiteral("offline"));
    EXPECT_EQ(quiet.value(QStringLiteral("detail")).toString(),
        QStringLiteral("No Codex logs under ~/.codex yet (read below ~: no folder is granted)"));
    // Being offline is an error for Codex only, as no tool is started for Claude's figures.
    EXPECT_TRUE(provider(report, 0).value(QStringLiteral("quotaError")).isNull());

    // Overwrites the script that `codex` names, so the runs below get the refusal although they
    // pass the same path.
    loggedOutCodex();
    const ReportRun refused = run({ QStringLiteral("--json"), QStringLiteral("--home"), m_home }, { codex });
    ASSERT_EQ(refused.status, 0) << refused.err;
    const QJsonObject withLogs = provider(parse(refused.out), 1);
    // A refused quota does not spoil the history: the logs were read, the health says so, and the
    // refusal stands in quotaError alone.
    EXPECT_EQ(withLogs.value(QStringLiteral("health")).toString(), QStringLiteral("Local history"));
    const QJsonObject error = withLogs.value(QStringLiteral("quotaError")).toObject();
    EXPECT_EQ(error.value(QStringLiteral("code")).toString(), QStringLiteral("notLoggedIn"));
    // The tool's words, with the terminal escape it carried taken out.
    EXPECT_EQ(error.value(QStringLiteral("message")).toString(),
        QStringLiteral("codex said: Not logged in. [31m Run codex login"));
    // The same refusal without logs, as a table. The error then has a line of its own, apart from
    // the row that says there are no logs.
    const ReportRun table = run({ QStringLiteral("--home"), m_dir.filePath(QStringLiteral("empty-home")) }, { codex });
    EXPECT_NE(table.out.find("Codex    Unavailable    No Codex logs under "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("Codex quota: none, codex said: Not logged in. [31m Run codex login\n"), std::string::npos)
        << table.out;
    // Only the escape character itself is dropped, so "[31m" stays as plain text that a terminal
    // does not act on.
    EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
}

// Claude's figures recorded from Claude Code are its quota, in the shape of Codex's, with their source and age; the
// estimate stays in `window`.
TEST_F(ReportCommandTest, JsonClaudeQuotaFromClaudeCode)
{
    // Received at 12:27, with resets at 14:30 today and at 12:30 on 18 June. Both resets are still
    // to come at 12:30, so the windows are current.
    ClaudeLimits limits;
    limits.receivedAt = fixedNow - 3min;
    limits.fiveHour = QuotaWindow{ 41, fixedNow + 2h, 300 };
    limits.sevenDay = QuotaWindow{ 62.5, fixedNow + 72h, 10080 };
    // The state folder is not there yet. Octal 0600 below makes the file readable and writable by
    // its owner alone.
    std::filesystem::create_directories(claudeLimitsFile().parent_path());
    std::error_code error;
    ASSERT_TRUE(AtomicFile::write(claudeLimitsFile(), ClaudeLimitsFile::encode(limits), 0600, error));

    const ReportRun r = run({ QStringLiteral("--json"), QStringLiteral("--home"), m_home });
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject report = parse(r.out);
    // Again the primary window, 41, although the secondary one stands higher at 62.5: the combined
    // figure is not the larger of the two.
    EXPECT_EQ(report.value(QStringLiteral("combinedPercent")).toInt(), 41);
    const QJsonObject claude = report.value(QStringLiteral("providers")).toArray()[0].toObject();
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Connected"));
    EXPECT_EQ(claude.value(QStringLiteral("detail")).toString(), QStringLiteral("Limits from Claude Code"));
    const QJsonObject quota = claude.value(QStringLiteral("quota")).toObject();
    const QJsonObject primary = quota.value(QStringLiteral("primary")).toObject();
    EXPECT_EQ(primary.value(QStringLiteral("usedPercent")).toDouble(), 41.0);
    EXPECT_EQ(primary.value(QStringLiteral("windowMinutes")).toInteger(), 300);
    EXPECT_EQ(primary.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-06-15T14:30:00Z"));
    const QJsonObject secondary = quota.value(QStringLiteral("secondary")).toObject();
    EXPECT_EQ(secondary.value(QStringLiteral("usedPercent")).toDouble(), 62.5);
    EXPECT_EQ(secondary.value(QStringLiteral("windowMinutes")).toInteger(), 10080);
    EXPECT_EQ(secondary.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-06-18T12:30:00Z"));
    EXPECT_EQ(claude.value(QStringLiteral("quotaSource")).toString(), QStringLiteral("claudeCode"));
    EXPECT_EQ(claude.value(QStringLiteral("quotaSeenAt")).toString(), QStringLiteral("2026-06-15T12:27:00Z"));
    EXPECT_TRUE(claude.value(QStringLiteral("window")).isObject());
    const QJsonObject codex = report.value(QStringLiteral("providers")).toArray()[1].toObject();
    // No codex candidate was given to run(), so there is neither a source nor a time to report for
    // it.
    EXPECT_TRUE(codex.value(QStringLiteral("quotaSource")).isNull());
    EXPECT_TRUE(codex.value(QStringLiteral("quotaSeenAt")).isNull());
}

// A running window worked out by hand, at 2026-06-15 12:30 UTC: the window opened at 10:00 (10:05) resets at 15:00
// and holds 400,000 + 60,000 + 30,000 = 490,000 tokens. The recent half hour holds 90,000 tokens (12:10, 12:25), so
// 3,000 per minute, and 150 minutes are left: 490,000 + 450,000. The largest completed window is
// yesterday evening's 900,000; 490,000 of it is 54.44 %. The week holds everything: 1,395,000.
TEST_F(ReportCommandTest, JsonModelsAndEstimatedWindow)
{
    const QString home = m_dir.filePath(QStringLiteral("window-home"));
    // Writes one log line. A null `model` leaves the field out altogether, which the report must
    // show as a null model and not as an empty name.
    const auto line = [](const char *id, const char *at, const char *model, int input, int output) -> QByteArray {
        QByteArray m = model ? QByteArray(R"("model":")") + model + "\"," : QByteArray();
        return QByteArray(R"({"type":"assistant","timestamp":")") + at + R"(","message":{"id":")" + id + "\"," + m
            + R"("usage":{"input_tokens":)" + QByteArray::number(input) + R"(,"output_tokens":)"
            + QByteArray::number(output) + "}}}\n";
    };
    // Two project folders on purpose: the window, the models and the week are counted over
    // Claude's logs as a whole, not by project.
    writeFile(home + QStringLiteral("/.claude/projects/a/one.jsonl"),
        line("a", "2026-06-15T10:05:00Z", "claude-opus-4-1", 400000, 0)
            + line("b", "2026-06-15T12:10:00Z", "claude-sonnet-4-5", 50000, 10000)
            + line("c", "2026-06-15T12:25:00Z", "claude-sonnet-4-5", 30000, 0));
    writeFile(home + QStringLiteral("/.claude/projects/b/two.jsonl"),
        line("d", "2026-06-14T20:00:00Z", "claude-sonnet-4-5", 900000, 0)
            + line("e", "2026-06-10T09:00:00Z", nullptr, 5000, 0));

    // Checks the status before parsing, so a failed run shows its error text. EXPECT is used
    // because the lambda returns a value.
    const auto claudeOf = [](const ReportRun &r) {
        EXPECT_EQ(r.status, 0) << r.err;
        return parse(r.out).value(QStringLiteral("providers")).toArray()[0].toObject();
    };
    // Seven days back to 9 June, which takes in the message of the 10th with its 5000 tokens and
    // no model.
    const QJsonObject claude = claudeOf(run(
        { QStringLiteral("--json"), QStringLiteral("--home"), home, QStringLiteral("--days"), QStringLiteral("7") }));
    const QJsonObject window = claude.value(QStringLiteral("window")).toObject();
    EXPECT_EQ(window.value(QStringLiteral("tokens")).toInteger(), 490000);
    EXPECT_EQ(window.value(QStringLiteral("startsAt")).toString(), QStringLiteral("2026-06-15T10:00:00Z"));
    EXPECT_EQ(window.value(QStringLiteral("resetsAt")).toString(), QStringLiteral("2026-06-15T15:00:00Z"));
    EXPECT_EQ(window.value(QStringLiteral("burnPerMinute")).toDouble(), 3000.0);
    // 490,000 + 3,000 × 150 = 940,000.
    EXPECT_EQ(window.value(QStringLiteral("projected")).toInteger(), 940000);
    EXPECT_EQ(window.value(QStringLiteral("reference")).toInteger(), 900000);
    EXPECT_EQ(window.value(QStringLiteral("referenceKind")).toString(), QStringLiteral("largestWindow"));
    EXPECT_NEAR(window.value(QStringLiteral("estimatedPercent")).toDouble(), 54.444, 0.001);
    EXPECT_EQ(window.value(QStringLiteral("last7DaysTokens")).toInteger(), 1395000);
    EXPECT_EQ(window.value(QStringLiteral("confidence")).toString(), QStringLiteral("estimated"));

    struct Model {
        QJsonValue model;
        qint64 tokens;
    };
    // Compares in order, so the models must come with the most tokens first. The ASSERT on the
    // size leaves only the lambda, but it does so before an index could run past the end.
    const auto expectModels = [](const QJsonObject &provider, const std::vector<Model> &expected) {
        const QJsonArray models = provider.value(QStringLiteral("models")).toArray();
        ASSERT_EQ(models.size(), qsizetype(expected.size()));
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(models[qsizetype(i)].toObject().value(QStringLiteral("model")), expected[i].model) << i;
            EXPECT_EQ(models[qsizetype(i)].toObject().value(QStringLiteral("tokens")).toInteger(), expected[i].tokens)
                << i;
        }
    };
    // Sonnet has 60,000 + 30,000 today and 900,000 yesterday, 990,000 together. With opus's
    // 400,000 and the 5000 without a model that makes the week's 1,395,000.
    expectModels(claude,
        { { QStringLiteral("claude-sonnet-4-5"), 990000 }, { QStringLiteral("claude-opus-4-1"), 400000 },
            { QJsonValue::Null, 5000 } });
    // One day: opus's morning message outweighs the sonnet ones, and yesterday's are out of range.
    expectModels(claudeOf(run({ QStringLiteral("--json"), QStringLiteral("--home"), home, QStringLiteral("--days"),
                     QStringLiteral("1") })),
        { { QStringLiteral("claude-opus-4-1"), 400000 }, { QStringLiteral("claude-sonnet-4-5"), 90000 } });

    // A typed budget in the user's preferences replaces the largest window.
    {
        // The block ends this object before run() opens its own on the same file, so the settings
        // are on disk by then.
        Preferences preferences(m_dir.filePath(QStringLiteral("prefs.conf")));
        // This is the grant, so the next run finds the logs without --home.
        preferences.setHomeFolder(home.toUtf8());
        preferences.setClaudeWindowReference(WindowReferenceKind::budget);
        preferences.setClaudeWindowBudget(1000000);
    }
    const ReportRun budgeted = run({ QStringLiteral("--json") });
    const QJsonObject withBudget = claudeOf(budgeted).value(QStringLiteral("window")).toObject();
    EXPECT_EQ(withBudget.value(QStringLiteral("reference")).toInteger(), 1000000);
    EXPECT_EQ(withBudget.value(QStringLiteral("referenceKind")).toString(), QStringLiteral("budget"));
    // 490,000 of 1,000,000. The tokens of the window are the same as before; only what they are
    // measured against has changed.
    EXPECT_EQ(withBudget.value(QStringLiteral("estimatedPercent")).toDouble(), 49.0);
    // Codex reports its own windows.
    EXPECT_TRUE(parse(budgeted.out)
                    .value(QStringLiteral("providers"))
                    .toArray()[1]
                    .toObject()
                    .value(QStringLiteral("window"))
                    .isNull());
}

// Round figures are written in digits, in the table and in the document: one message of 30,000,000 tokens at 12:20 is
// a rate of 1,000,000 per minute over the 30 minutes since the window opened at 12:00, and 50 % of a 60,000,000
// budget.
TEST_F(ReportCommandTest, RoundFiguresInDigits)
{
    // Figures like these are where a default float format turns to exponents: %g writes 1000000 as
    // 1e+06. Hence the exact digits in the table and the search for "e+" in the document.
    const QString home = m_dir.filePath(QStringLiteral("round-home"));
    writeFile(home + QStringLiteral("/.claude/projects/a/one.jsonl"),
        R"({"type":"assistant","timestamp":"2026-06-15T12:20:00Z","message":{"id":"a","usage":{"input_tokens":30000000}}})"
        "\n");
    {
        Preferences preferences(m_dir.filePath(QStringLiteral("prefs.conf")));
        preferences.setHomeFolder(home.toUtf8());
        preferences.setClaudeWindowReference(WindowReferenceKind::budget);
        preferences.setClaudeWindowBudget(60000000);
    }
    const ReportRun table = run({});
    ASSERT_EQ(table.status, 0) << table.err;
    // The rate is written without separators, while the budget is grouped as the locale does it.
    EXPECT_NE(table.out.find(", 1000000 per minute, projected "), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("; 50% of the budget 60,000,000"), std::string::npos) << table.out;
    const ReportRun json = run({ QStringLiteral("--json") });
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find(R"("burnPerMinute":1000000,)"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("estimatedPercent":50)"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("e+"), std::string::npos) << json.out;
}

TEST_F(ReportCommandTest, HomeIsForThisRunOnly)
{
    // Two runs on the same preferences and the same $HOME: if the first had kept its folder, the
    // second would find the 1130 tokens there and not be Unavailable.
    ASSERT_EQ(run({ QStringLiteral("--home"), m_home }).status, 0);
    EXPECT_FALSE(QFile::exists(prefsPath())); // the given preferences were never written
    const QJsonObject claude = provider(parse(run({ QStringLiteral("--json") }).out), 0);
    EXPECT_EQ(claude.value(QStringLiteral("health")).toString(), QStringLiteral("Unavailable")); // the empty $HOME
}

// Whoever runs the report at a shell may read their own logs: without a grant it reads below $HOME, with the user's
// other choices (an added log folder here), and keeps nothing unless --remember says so.
TEST_F(ReportCommandTest, ReadsBelowHomeWithoutAGrant)
{
    // From here $HOME holds the logs of SetUp(), so an ungranted report has something to find.
    qputenv("HOME", QFile::encodeName(m_home));
    const QString added = m_dir.filePath(QStringLiteral("added"));
    // 5 tokens outside the home, which turn the expected 1130 into 1135 and so show that the added
    // folder was read as well.
    writeFile(added + QStringLiteral("/x.jsonl"),
        R"({"type":"assistant","timestamp":"2026-06-15T09:00:00.000Z","message":{"id":"z","usage":{"input_tokens":5}}})"
        "\n");
    {
        Preferences preferences(prefsPath());
        ASSERT_TRUE(preferences.setLogFolders(Provider::claude, { added }));
    }
    // The raw bytes of the preferences file, or nothing if it cannot be opened. Comparing them
    // catches a write of a setting this test does not know about.
    const auto prefsFile = [this] {
        QFile f(prefsPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = prefsFile();

    const ReportRun r = run({ QStringLiteral("--json") });
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject report = parse(r.out);
    EXPECT_EQ(report.value(QStringLiteral("home")).toObject(),
        QJsonObject({ { QStringLiteral("folder"), m_home }, { QStringLiteral("source"), QStringLiteral("shell") } }));
    const QJsonObject claude = provider(report, 0);
    EXPECT_EQ(claude.value(QStringLiteral("totalTokens")).toInteger(), 1135);
    EXPECT_EQ(claude.value(QStringLiteral("detail")).toString(),
        QStringLiteral("Observed from local history (read below ~: no folder is granted)"));
    EXPECT_EQ(claude.value(QStringLiteral("detailCode")).toString(), QStringLiteral("localHistory"));
    EXPECT_EQ(provider(report, 1).value(QStringLiteral("totalTokens")).toInteger(), 350);
    // Checked after the JSON run and before the --remember one, which is meant to change the file.
    EXPECT_EQ(prefsFile(), before);
    EXPECT_NE(run({}).out.find("Logs read below ~: no folder is granted (--remember keeps it)\n"), std::string::npos);

    // The status is 0 and the line still goes to standard error, so output that is piped on holds
    // the report alone.
    const ReportRun remembered = run({ QStringLiteral("--remember") });
    ASSERT_EQ(remembered.status, 0);
    EXPECT_EQ(remembered.err,
        "tokavane report: " + m_home.toStdString()
            + " is now the granted folder, for Tokavane and its reports alike\n");
    // Read through new objects, so these are the values on disk. The log folder added before must
    // survive the storing of the grant.
    EXPECT_EQ(Preferences(prefsPath()).homeFolder(), m_home.toUtf8());
    EXPECT_EQ(Preferences(prefsPath()).logFolders(Provider::claude), QStringList{ added });
    // Now granted: read the same way, wherever $HOME points.
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("empty-home"))));
    // $HOME is empty now, so figures can only come from the stored folder: the source changes from
    // "shell" to "grant" and the remark in the detail goes away.
    const QJsonObject granted = parse(run({ QStringLiteral("--json") }).out);
    EXPECT_EQ(granted.value(QStringLiteral("home")).toObject().value(QStringLiteral("source")).toString(),
        QStringLiteral("grant"));
    EXPECT_EQ(
        provider(granted, 0).value(QStringLiteral("detail")).toString(), QStringLiteral("Observed from local history"));
}

// With neither a grant nor a readable $HOME nothing is read: the table shows no figure rather than zeros.
TEST_F(ReportCommandTest, NothingToRead)
{
    // A path that does not exist, unlike the empty home of the other tests, which counts as read
    // and gives zeros.
    qputenv("HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("no-such-home"))));
    const ReportRun r = run({});
    ASSERT_EQ(r.status, 0) << r.err;
    // The spacing is part of the check: dashes stand in the columns where figures would be, lined
    // up to the right.
    EXPECT_NE(r.out.find("Claude   Permission     Home folder access required                  -             -  no"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\n2026-06-15               -             -\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run: tokavane report --home DIR"), std::string::npos) << r.out;
    const QJsonObject claude = provider(parse(run({ QStringLiteral("--json") }).out), 0);
    // Compared as a JSON value, since toBool() would give false for a missing key too and let it
    // pass.
    EXPECT_EQ(claude.value(QStringLiteral("hasHistory")), QJsonValue(false));
    EXPECT_EQ(claude.value(QStringLiteral("detailCode")).toString(), QStringLiteral("homeFolderRequired"));
    // There is no folder to remember, so the run fails with 1, prints no report and creates no
    // preferences file. Wrong arguments give 2 instead, see BadUsage.
    const ReportRun remember = run({ QStringLiteral("--remember") });
    EXPECT_EQ(remember.status, 1);
    EXPECT_EQ(remember.out, "");
    EXPECT_FALSE(QFile::exists(prefsPath()));
}

// Every figure covers the range asked for: the totals and the models too, not only the day rows.
TEST_F(ReportCommandTest, Ranges)
{
    // One range and what it must give. `days` is the number of rows, and `first` the date of the
    // earliest, so together they fix the whole range.
    struct Case {
        QStringList arguments;
        const char *first;
        qsizetype days;
        qint64 claude;
        qint64 codex;
        QStringList claudeModels; ///< "" for none logged
    };
    // A model that was not logged is null in the JSON, and toString() turns null into an empty
    // text. A list with one empty name thus means tokens without a model, and an empty list means
    // no tokens at all.
    const QString none;
    // The default is 30 days: 17 to 31 May are 15 and 1 to 15 June another 15. From 1 January to
    // 13 June there are 151 + 13 = 164 days, which hold 1000 + 7 tokens. The range of 2020 crosses
    // a leap day: 28 and 29 February and 1 March are three rows.
    const std::vector<Case> cases = {
        { {}, "2026-05-17", 30, 1130, 350, { none } },
        { { QStringLiteral("--days"), QStringLiteral("1") }, "2026-06-15", 1, 130, 0, { none } },
        { { QStringLiteral("--since"), QStringLiteral("2026-06-13"), QStringLiteral("--until"),
              QStringLiteral("2026-06-14") },
            "2026-06-13", 2, 1000, 350, { none } },
        // Without --since the range starts on the first day with tokens.
        { { QStringLiteral("--until"), QStringLiteral("2026-06-13") }, "2026-01-01", 164, 1007, 0, { none } },
        { { QStringLiteral("--since"), QStringLiteral("2026-06-15") }, "2026-06-15", 1, 130, 0, { none } },
        // Codex's 22:00 UTC is 07:00 the next morning in Tokyo.
        { { QStringLiteral("--timezone"), QStringLiteral("Asia/Tokyo"), QStringLiteral("--since"),
              QStringLiteral("2026-06-15"), QStringLiteral("--until"), QStringLiteral("2026-06-15") },
            "2026-06-15", 1, 130, 350, { none } },
        // No day of the range in the history: zeros, not an error.
        { { QStringLiteral("--since"), QStringLiteral("2020-02-28"), QStringLiteral("--until"),
              QStringLiteral("2020-03-01") },
            "2020-02-28", 3, 0, 0, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ReportRun r
            = run(QStringList{ QStringLiteral("--json"), QStringLiteral("--home"), m_home } + c.arguments);
        ASSERT_EQ(r.status, 0) << r.err;
        const QJsonObject report = parse(r.out);
        const QJsonObject claude = provider(report, 0);
        const QJsonObject codex = provider(report, 1);
        const QJsonArray days = claude.value(QStringLiteral("days")).toArray();
        ASSERT_EQ(days.size(), c.days);
        // first() would be out of bounds on an empty array; the ASSERT on the size above keeps
        // that from happening, as no case expects 0 days.
        EXPECT_EQ(days.first().toObject().value(QStringLiteral("date")).toString(), QString::fromUtf8(c.first));
        EXPECT_EQ(codex.value(QStringLiteral("days")).toArray().size(), c.days);
        EXPECT_EQ(report.value(QStringLiteral("range")).toObject().value(QStringLiteral("days")).toInteger(), c.days);
        EXPECT_EQ(claude.value(QStringLiteral("totalTokens")).toInteger(), c.claude);
        EXPECT_EQ(codex.value(QStringLiteral("totalTokens")).toInteger(), c.codex);
        EXPECT_EQ(claude.value(QStringLiteral("hasHistory")), QJsonValue(true));
        // Three ways to the same figure: the total, the sum of the day rows and the sum of the
        // models. A record counted in one and cut from another shows up here.
        qint64 daySum = 0;
        for (const QJsonValue &day : days)
            daySum += day.toObject().value(QStringLiteral("tokens")).toInteger();
        EXPECT_EQ(daySum, c.claude);
        QStringList models;
        qint64 modelSum = 0;
        for (const QJsonValue &model : claude.value(QStringLiteral("models")).toArray()) {
            models << model.toObject().value(QStringLiteral("model")).toString();
            modelSum += model.toObject().value(QStringLiteral("tokens")).toInteger();
        }
        EXPECT_EQ(models, c.claudeModels);
        EXPECT_EQ(modelSum, c.claude);
    }
}

// The table as a person reads it, with history from the logs for Claude and a live quota for
// Codex.
TEST_F(ReportCommandTest, PlainTable)
{
    const ReportRun r
        = run({ QStringLiteral("--home"), m_home, QStringLiteral("--days"), QStringLiteral("2") }, { fakeCodex() });
    ASSERT_EQ(r.status, 0) << r.err;
    const QString text = QString::fromStdString(r.out);
    // The checks on `text` look for pieces of the table rather than the whole of it, so a new line
    // elsewhere does not break them.
    EXPECT_TRUE(text.contains(QStringLiteral("Claude   Local history  Observed from local history"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("Codex    Connected      Official usage API"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("primary:   41.5% used of a 300-minute window"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("Combined: 42%"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("2026-06-14"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("2026-06-15"))) << r.out;
    // Two days are the 14th and 15th. The 13th has no row, yet its window still serves as the
    // reference below, so the estimate looks beyond the range shown.
    EXPECT_FALSE(text.contains(QStringLiteral("2026-06-13"))) << r.out;
    // The 08:00 message opened a window that runs to 13:00; the one of 06-13 is the largest completed one.
    EXPECT_TRUE(text.contains(QStringLiteral("Claude 5-hour window (estimated): 130 tokens, resets "
                                             "2026-06-15T13:00:00Z, 0 per minute, projected 130; 13% of the largest "
                                             "past window 1,000")))
        << r.out;
    // The logs of SetUp() name no model, so their tokens stand in a row of their own with this
    // label.
    EXPECT_TRUE(text.contains(QStringLiteral("Claude   (not logged)"))) << r.out;
    EXPECT_TRUE(text.contains(QStringLiteral("Range: 2026-06-14 to 2026-06-15 (2 days, UTC)\nLogs read below ")))
        << r.out;
    EXPECT_FALSE(text.contains(QStringLiteral("No folder could be read"))) << r.out;

    // Thousands as the user's locale writes them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The default locale is shared by the whole process. It is set back right after the run and
    // before the check, so later tests again find thousands grouped with commas.
    const ReportRun german
        = run({ QStringLiteral("--home"), m_home, QStringLiteral("--since"), QStringLiteral("2026-06-13") });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_NE(german.out.find("\n2026-06-13           1.000             0\n"), std::string::npos) << german.out;
}

TEST_F(ReportCommandTest, BadUsage)
{
    // 0 and 366 lie just outside the accepted 1 to 365, and 365 is shown to work further down.
    // "--days" and "--home" alone lack their value. The -3 is joined with "=" so that it is read
    // as a value and not as an option of its own.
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
        // Wrong usage is 2, kept apart from the 1 of a report that could not be made or written.
        // Standard output stays empty, so a script never takes the complaint for a report.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        // The first line break is also the last character, so there is exactly one line, and it is
        // finished.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // one line
        // rfind() with position 0 can match only at the start, so this means "begins with".
        EXPECT_EQ(r.err.rfind("tokavane report: ", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(". ("), std::string::npos) << r.err;
    }
    // The upper limit in the joined form, with one row for each of the 365 days.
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
    // Help was asked for, so it goes to standard output with status 0, unlike the complaints
    // above.
    const ReportRun help = run({ QStringLiteral("--help") });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: tokavane report"), std::string::npos);
}

TEST_F(ReportCommandTest, UnwritableOutputIsAFailure)
{
    // A full disk (or a closed pipe) must not pass for a report that was printed.
    UsageStoreDependencies deps;
    // The dependencies are set by hand because run() opens memory streams of its own and has no
    // way to take another output.
    deps.preferences = std::make_shared<Preferences>(m_dir.filePath(QStringLiteral("prefs.conf")));
    deps.codexCandidates = QStringList{};
    deps.clock = [] { return fixedNow; };
    deps.calendar = [] { return Calendar::utc(); };
    // On Linux, writes to /dev/full fail as on a disk without space. The stream buffers, so the
    // error may show only when it is flushed, and `status` is taken before the fclose() here:
    // runReport() has to flush and check the output itself before it returns.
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
    // The error stream still works, so the failure is told there in the usual form.
    EXPECT_EQ(message.rfind("tokavane report: ", 0), 0u) << message;
}

// The groups of --by, against figures worked out by hand. A session runs across midnight in Berlin (23:50 and 00:10),
// a record at 23:30 UTC on 30 November is on 1 December in Berlin, and ISO week 53 of 2026 runs into 2027.
TEST_F(ReportCommandTest, Groups)
{
    // Early in 2027, so the samples lie on both sides of a new year. With no --until the range
    // ends today, and --since takes in the oldest of them.
    m_now = Instant(sys_days(2027y / January / 5) + 12h);
    // A null session, project or model leaves that field of the sample unset, which is what the
    // null group below stands for.
    const auto sample = [](sys_seconds at, std::int64_t tokens, const char *session, const char *project,
                            const char *model = nullptr, TokenKinds kinds = {}) {
        UsageSample s;
        s.provider = Provider::claude;
        s.timestamp = Instant(at);
        s.totalTokens = tokens;
        s.kinds = kinds;
        if (session)
            s.sessionId = session;
        if (project)
            s.project = project;
        if (model)
            s.model = model;
        return s;
    };
    // 400 input at $3, 100 output at $15, 200 5-minute cache writes at $3.75, 100 1-hour ones at $6, 200 cache reads
    // at $0.30 per million: $0.00411.
    const TokenKinds kinds{ 400, 100, 200, 100, 200 };
    // These replace the logs of SetUp(), so their 1130 tokens do not appear. The totals are 10 +
    // 1000 + 100 + 200 + 5 = 1315, and only the sample of 1000 has kinds and a model, so only it
    // can be priced.
    m_samples = std::vector<UsageSample>{
        sample(sys_days(2025y / December / 29) + 10h, 10, nullptr, nullptr),
        sample(sys_days(2026y / November / 30) + 23h + 30min, 1000, "b", "/p/beta", "claude-sonnet-4-5", kinds),
        sample(sys_days(2026y / December / 31) + 22h + 50min, 100, "a", "/p/alpha"),
        sample(sys_days(2026y / December / 31) + 23h + 10min, 200, "a", "/p/alpha"),
        sample(sys_days(2027y / January / 4) + 9h, 5, nullptr, nullptr),
    };
    // The key is a JSON value, so that null, for tokens without a session or project, can be
    // expected apart from an empty text.
    struct Group {
        QJsonValue key;
        qint64 tokens;
    };
    struct Case {
        const char *by;
        const char *zone;
        std::vector<Group> groups;
    };
    const QJsonValue none = QJsonValue::Null;
    const auto key = [](const char *k) { return QJsonValue(QString::fromUtf8(k)); };
    // Time groups come newest first, the others with the most tokens first. 29 December 2025 is
    // the Monday of the first ISO week of 2026, hence 2026-W01 in the weeks but 2025-12 in the
    // months. In Berlin the 1000 tokens move into December, 1000 + 100 = 1100, and the 200 into
    // January, 200 + 5 = 205. The null group is 10 + 5.
    const std::vector<Case> cases = {
        { "week", "UTC",
            { { key("2027-W01"), 5 }, { key("2026-W53"), 300 }, { key("2026-W49"), 1000 }, { key("2026-W01"), 10 } } },
        { "week", "Europe/Berlin",
            { { key("2027-W01"), 5 }, { key("2026-W53"), 300 }, { key("2026-W49"), 1000 }, { key("2026-W01"), 10 } } },
        { "month", "UTC",
            { { key("2027-01"), 5 }, { key("2026-12"), 300 }, { key("2026-11"), 1000 }, { key("2025-12"), 10 } } },
        { "month", "Europe/Berlin", { { key("2027-01"), 205 }, { key("2026-12"), 1100 }, { key("2025-12"), 10 } } },
        { "day", "Europe/Berlin",
            { { key("2027-01-04"), 5 }, { key("2027-01-01"), 200 }, { key("2026-12-31"), 100 },
                { key("2026-12-01"), 1000 }, { key("2025-12-29"), 10 } } },
        { "session", "Europe/Berlin", { { key("b"), 1000 }, { key("a"), 300 }, { none, 15 } } },
        { "project", "UTC", { { key("/p/beta"), 1000 }, { key("/p/alpha"), 300 }, { none, 15 } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.by) + " in " + c.zone);
        const ReportRun r = run({ QStringLiteral("--json"), QStringLiteral("--home"), m_home, QStringLiteral("--since"),
            QStringLiteral("2025-12-01"), QStringLiteral("--by"), QString::fromUtf8(c.by), QStringLiteral("--timezone"),
            QString::fromUtf8(c.zone), QStringLiteral("--offline") });
        ASSERT_EQ(r.status, 0) << r.err;
        const QJsonObject claude = provider(parse(r.out), 0);
        const QJsonArray groups = claude.value(QStringLiteral("groups")).toArray();
        // The size comes first and ends the test if wrong, because the loop indexes both lists
        // together.
        ASSERT_EQ(groups.size(), qsizetype(c.groups.size())) << r.out;
        qint64 sum = 0;
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            const QJsonObject group = groups[qsizetype(i)].toObject();
            EXPECT_EQ(group.value(QStringLiteral("key")), c.groups[i].key) << i;
            EXPECT_EQ(group.value(QStringLiteral("tokens")).toInteger(), c.groups[i].tokens) << i;
            sum += group.value(QStringLiteral("tokens")).toInteger();
        }
        // Grouping must neither lose nor double a token, whatever the key or zone: the groups have
        // to add up to the total of the report.
        EXPECT_EQ(sum, claude.value(QStringLiteral("totalTokens")).toInteger());
        EXPECT_EQ(sum, 1315);
        // The samples are Claude's alone, so Codex has an empty list of groups.
        EXPECT_TRUE(provider(parse(r.out), 1).value(QStringLiteral("groups")).toArray().isEmpty());
    }

    // One session group spans both days; the priced group carries its kinds and cost, the others are unpriced.
    const ReportRun bySession = run({ QStringLiteral("--json"), QStringLiteral("--home"), m_home,
        QStringLiteral("--since"), QStringLiteral("2025-12-01"), QStringLiteral("--by"), QStringLiteral("session") });
    const QJsonObject claude = provider(parse(bySession.out), 0);
    const QJsonArray sessions = claude.value(QStringLiteral("groups")).toArray();
    // Position 0 is session "b" with 1000 tokens and position 1 session "a" with 300, in the order
    // the cases above have checked.
    const QJsonObject priced = sessions[0].toObject();
    EXPECT_EQ(priced.value(QStringLiteral("input")).toInteger(), 400);
    EXPECT_EQ(priced.value(QStringLiteral("output")).toInteger(), 100);
    // Both lifetimes of cache writes together, 200 + 100, though they are priced apart.
    EXPECT_EQ(priced.value(QStringLiteral("cacheWrite")).toInteger(), 300);
    EXPECT_EQ(priced.value(QStringLiteral("cacheRead")).toInteger(), 200);
    EXPECT_DOUBLE_EQ(priced.value(QStringLiteral("costUSD")).toDouble(), 0.00411);
    EXPECT_EQ(priced.value(QStringLiteral("unpricedTokens")).toInteger(), 0);
    const QJsonObject crossing = sessions[1].toObject();
    // The times are in UTC, 22:50 and 23:10, whatever day they fall on elsewhere. They are those
    // of the first and last sample of the session.
    EXPECT_EQ(crossing.value(QStringLiteral("firstAt")).toString(), QStringLiteral("2026-12-31T22:50:00Z"));
    EXPECT_EQ(crossing.value(QStringLiteral("lastAt")).toString(), QStringLiteral("2026-12-31T23:10:00Z"));
    EXPECT_EQ(crossing.value(QStringLiteral("unpricedTokens")).toInteger(), 300);
    EXPECT_EQ(claude.value(QStringLiteral("costUSD")).toDouble(), 0.00411);
    // The 300 of session "a" and the 15 without a session. They are counted beside the cost, so a
    // reader can tell that the cost covers only a part.
    EXPECT_EQ(claude.value(QStringLiteral("unpricedTokens")).toInteger(), 315);
    // The same figures on the day and on the model.
    for (const QJsonValue &day : claude.value(QStringLiteral("days")).toArray()) {
        // This run names no zone, so the record of 23:30 UTC counts for 30 November and not for 1
        // December as in Berlin.
        if (day.toObject().value(QStringLiteral("date")).toString() == QStringLiteral("2026-11-30")) {
            EXPECT_EQ(day.toObject().value(QStringLiteral("cacheWrite")).toInteger(), 300);
            EXPECT_DOUBLE_EQ(day.toObject().value(QStringLiteral("costUSD")).toDouble(), 0.00411);
        }
    }
    // The models are sorted by tokens too: sonnet's 1000 come before the 315 without a model.
    const QJsonObject sonnet = claude.value(QStringLiteral("models")).toArray()[0].toObject();
    EXPECT_EQ(sonnet.value(QStringLiteral("model")).toString(), QStringLiteral("claude-sonnet-4-5"));
    EXPECT_DOUBLE_EQ(sonnet.value(QStringLiteral("costUSD")).toDouble(), 0.00411);

    // The table: a row a group, the folder as the user knows it, the cost with what it leaves out.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const ReportRun table = run({ QStringLiteral("--home"), m_home, QStringLiteral("--since"),
        QStringLiteral("2025-12-01"), QStringLiteral("--by"), QStringLiteral("project") });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // In German form the cost has a decimal comma, and 0.00411 is rounded to two places, so a
    // small cost shows as $0,00. The columns after the tokens are input, output, cache writes and
    // cache reads.
    EXPECT_NE(
        table.out.find("\nClaude   /p/beta                1.000           400           100           300           "
                       "200  $0,00\n"),
        std::string::npos)
        << table.out;
    EXPECT_NE(table.out.find("\nClaude   $0,00 + 315 unpriced tokens\n"), std::string::npos) << table.out;
}

// With a shared folder, --machines all adds another machine's records and --by machine names each machine; the
// report itself writes nothing there, and without --machines it counts this machine alone.
TEST_F(ReportCommandTest, OtherMachinesThroughTheSharedFolder)
{
    // Made first, so that setShareFolder() below is given a folder that exists.
    const QString folder = m_dir.filePath(QStringLiteral("shared"));
    QDir().mkpath(folder);
    {
        // Storing the home folder is the grant, so the runs below read the logs of SetUp() without
        // --home. The machine's name is what --by machine must show for it.
        Preferences preferences(prefsPath());
        ASSERT_TRUE(preferences.setHomeFolder(m_home.toUtf8()));
        ASSERT_TRUE(preferences.setShareFolder(folder));
        ASSERT_TRUE(preferences.setShareMachineName(QStringLiteral("here")));
    }
    // Plays the other machine, which exists only as the two files written below: a manifest that
    // says who it is and one month of usage.
    const std::string other = "00112233445566778899aabbccddeeff";
    SharedManifest manifest;
    manifest.machineId = other;
    manifest.machineName = "desk";
    manifest.writtenAt = fixedNow - 1h;
    // One record of 4000 input tokens from 10:30 today. It goes into slot 0, Claude's, and its
    // kind and its total agree.
    SharedMonth june;
    SharedRecord r;
    r.key = 42;
    r.bucket = UsageRow::bucketOf(fixedNow - 2h);
    r.kinds.input = 4000;
    r.totalTokens = 4000;
    june.providers[0].add(r, "claude-x", "");
    // The path is taken from ShareFolder, so the files lie where the report looks for them. The
    // month in the name of the usage file has to match the bucket of the record in it.
    const std::filesystem::path machine = ShareFolder::machineFolder(folder.toStdString(), other);
    std::filesystem::create_directories(machine);
    std::error_code error;
    ASSERT_TRUE(AtomicFile::write(machine / "manifest.tkv", SharedUsageFile::encode(manifest), 0644, error));
    ASSERT_TRUE(AtomicFile::write(machine / "usage-2026-06.tkv", SharedUsageFile::encode(june), 0644, error));

    // This machine's own 30 days: 130 + 1000 (the logs of SetUp).
    const qint64 own = 130 + 1000;
    // `machines` is what the report says it has counted. Asking for groups by machine includes the
    // other machines even without --machines, since the groups would otherwise hold this one
    // alone.
    const struct {
        QStringList arguments;
        const char *machines;
        qint64 claude;
    } cases[] = {
        { {}, "this", own },
        { { QStringLiteral("--machines"), QStringLiteral("all") }, "all", own + 4000 },
        { { QStringLiteral("--by"), QStringLiteral("machine") }, "all", own + 4000 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // `this->` is needed: the new variable is also called `run`, and its name already hides
        // the method within its own initialiser.
        const ReportRun run
            = this->run(QStringList{ QStringLiteral("--json"), QStringLiteral("--offline") } + c.arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        const QJsonObject report = parse(run.out);
        EXPECT_EQ(report.value(QStringLiteral("machines")).toString(), QString::fromUtf8(c.machines));
        EXPECT_EQ(provider(report, 0).value(QStringLiteral("totalTokens")).toInteger(), c.claude);
    }
    const ReportRun byMachine = run(
        { QStringLiteral("--json"), QStringLiteral("--offline"), QStringLiteral("--by"), QStringLiteral("machine") });
    const QJsonArray groups = provider(parse(byMachine.out), 0).value(QStringLiteral("groups")).toArray();
    // Most tokens first, so desk's 4000 stand before the 1130 of this machine. The names come from
    // the manifest and from the preferences, not from the ids.
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("desk"));
    EXPECT_EQ(groups[0].toObject().value(QStringLiteral("tokens")).toInteger(), 4000);
    EXPECT_EQ(groups[1].toObject().value(QStringLiteral("key")).toString(), QStringLiteral("here"));
    EXPECT_EQ(groups[1].toObject().value(QStringLiteral("tokens")).toInteger(), own);

    // Only the other machine's files are there: the report made no id and wrote nothing.
    EXPECT_TRUE(Preferences(prefsPath()).shareMachineId().isEmpty());
    // Counts the entries in the folder's `tokavane` directory: the one is the other machine's
    // folder made above. A report that had shared its own usage would have added a second.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(std::filesystem::path(folder.toStdString()) / "tokavane"),
            std::filesystem::directory_iterator()),
        1);
}
