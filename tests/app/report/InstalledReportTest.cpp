// SPDX-License-Identifier: GPL-3.0-or-later
// `tokavane report` as a new user meets it: the program installed into a prefix of its own, started with a fresh
// home folder that holds the logs the real tools wrote (beside the source tree, see their README) and no settings.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace
{

/// Runs `program` to its end; its standard output, or a failure naming what went wrong.
struct Outcome {
    // Stays -1 for a program that did not start, ran out of time or crashed. A normal exit code on
    // Unix is 0 to 255, so -1 cannot be mistaken for one, and callers need only compare with 0.
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// With the default, empty `environment` the child inherits the test's own variables, which the
// `xz` and cmake calls rely on. A non-empty one replaces them entirely, as report() needs. The
// call blocks until the program ends.
Outcome run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome r;
    // A program that cannot be started fails within the first wait, and `||` then skips the
    // second. A started one gets two minutes, so a hanging child ends as a failure with a message
    // in `err` instead of stalling the suite.
    if (!process.waitForStarted(10000) || !process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        r.err = "did not run to its end: " + program.toUtf8();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1 as well.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    return r;
}

/// A writable copy of `from` with every NAME.jsonl.xz expanded into NAME.jsonl.
bool expandCopy(const QString &from, const QString &to)
{
    // Hidden is needed because the logs sit in dot folders such as .config/claude, which the
    // iterator would otherwise pass over. AllEntries also lists folders, so empty ones are
    // recreated too.
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Keeps the path below `from` with its leading slash: with `from` as /logs/home,
        // /logs/home/.codex/x gives /.codex/x, which is appended to `to`. A trailing slash on
        // `from` would swallow that separator.
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (source.endsWith(QLatin1String(".xz"))) {
            // The parent is made here too, so the copy does not depend on the iterator returning a
            // folder before its files.
            QDir().mkpath(QFileInfo(target).path());
            // `-dc` expands to standard output, so the packed file stays where it is and nothing
            // is written into the source tree. The whole expanded log is held in memory until it
            // is written below.
            const Outcome xz = run(QStringLiteral("xz"), { QStringLiteral("-dc"), source });
            // Drops the three characters of ".xz": r.jsonl.xz becomes r.jsonl.
            QFile out(target.chopped(3));
            if (xz.status != 0 || !out.open(QIODevice::WriteOnly) || out.write(xz.out) != xz.out.size())
                return false;
        } else {
            // QFile::copy does not overwrite, so `to` must be a fresh folder; a file left from an
            // earlier copy would make expandCopy fail.
            QDir().mkpath(QFileInfo(target).path());
            if (!QFile::copy(source, target))
                return false;
        }
    }
    return true;
}

using Days = std::map<QString, qint64>;

// Walks expected.json by zone, set-up, provider and day. A name missing on the way gives an empty
// object and so an empty map, not an error, which is why a caller that needs figures has to check
// for them itself.
Days expectedDays(const QJsonObject &expected, const QString &zone, const QString &setUp, const char *provider)
{
    Days days;
    const QJsonObject byDay = expected.value(QStringLiteral("zones"))
                                  .toObject()
                                  .value(zone)
                                  .toObject()
                                  .value(setUp)
                                  .toObject()
                                  .value(QString::fromLatin1(provider))
                                  .toObject();
    for (auto it = byDay.begin(); it != byDay.end(); ++it)
        days[it.key()] = it.value().toInteger();
    return days;
}

qint64 sum(const Days &days)
{
    qint64 total = 0;
    for (const auto &[day, tokens] : days)
        total += tokens;
    return total;
}

// The tests share one temporary folder, made once for the suite: `prefix` with the installed
// program, `home` with the expanded logs, and the `cache-` folders a test asks for. Whatever one
// run leaves in `home` is there for the next run.
class InstalledReport : public ::testing::Test
{
protected:
    // The temporary folder comes first because the install and the logs both go into it. The
    // TOKAVANE_ macros must be string literals, as QStringLiteral and the joining with "/home"
    // happen at compile time.
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        const Outcome install = run(QStringLiteral(TOKAVANE_CMAKE),
            { QStringLiteral("--install"), QStringLiteral(TOKAVANE_BUILD_DIR), QStringLiteral("--prefix"),
                s_dir->filePath(QStringLiteral("prefix")) });
        ASSERT_EQ(install.status, 0) << install.out.toStdString() << install.err.toStdString();
        ASSERT_TRUE(expandCopy(QStringLiteral(TOKAVANE_REAL_LOGS "/home"), s_dir->filePath(QStringLiteral("home"))));
        QFile expected(QStringLiteral(TOKAVANE_REAL_LOGS "/expected.json"));
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        s_expected = new QJsonObject(QJsonDocument::fromJson(expected.readAll()).object());
    }

    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the installed program, the logs and the caches
        // from the disk.
        delete s_expected;
        delete s_dir;
    }

    /// The installed program's report in the fresh home, nothing set but the locale (and `more`).
    static QJsonObject report(const QStringList &arguments, const std::map<QString, QString> &more = {})
    {
        const QString home = s_dir->filePath(QStringLiteral("home"));
        // Starts empty, so a CLAUDE_CONFIG_DIR, CODEX_HOME or TZ of whoever runs the tests cannot
        // reach the program. `more` is inserted last and would win over the three defaults.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        for (const auto &[name, value] : more)
            environment.insert(name, value);
        const Outcome r = run(s_dir->filePath(QStringLiteral("prefix/bin/tokavane")),
            QStringList{ QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("--offline") } + arguments,
            environment);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failure the caller goes on with whatever was parsed, an empty object if
        // the output was not JSON.
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QByteArray());
        QJsonParseError error{};
        const QJsonObject document = QJsonDocument::fromJson(r.out, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
        return document;
    }

    // The order of `providers` is fixed: 0 is claude and 1 is codex, the pairs the tests loop
    // over.
    static QJsonObject provider(const QJsonObject &report, int i)
    {
        return report.value(QStringLiteral("providers")).toArray()[i].toObject();
    }

    static QTemporaryDir *s_dir;
    static QJsonObject *s_expected;
};

QTemporaryDir *InstalledReport::s_dir = nullptr;
QJsonObject *InstalledReport::s_expected = nullptr;

} // namespace

// Per zone and set-up, the days of --since/--until hold the expected figures, in --timezone's days and in TZ's.
TEST_F(InstalledReport, ReadsTheRealLogsOfAFreshHome)
{
    const QString home = s_dir->filePath(QStringLiteral("home"));
    // The outer keys are also the set-up names looked up in expected.json, so they must match it.
    // "env" points both tools at other folders of the same home.
    const std::map<QString, std::map<QString, QString>> setUps = {
        { QStringLiteral("default"), {} },
        { QStringLiteral("env"),
            { { QStringLiteral("CLAUDE_CONFIG_DIR"), home + QStringLiteral("/.config/claude") },
                { QStringLiteral("CODEX_HOME"), home + QStringLiteral("/alt-codex") } } },
    };
    // Both ends count: the 17th, 18th, 19th and 20th make the four day rows checked below.
    const QStringList range = { QStringLiteral("--since"), QStringLiteral("2026-12-17"), QStringLiteral("--until"),
        QStringLiteral("2026-12-20") };
    // The zones come from the expected figures, so one added there is tested without a change
    // here. An empty list would let the loops pass without a check.
    const QStringList zones = s_expected->value(QStringLiteral("zones")).toObject().keys();
    ASSERT_FALSE(zones.isEmpty());
    for (const QString &zone : zones) {
        for (const auto &[setUp, variables] : setUps) {
            // An index of its own per set-up: one read with other variables must not count for this one.
            std::map<QString, QString> environment = variables;
            // Named by set-up alone, so the zones and both ways of naming a zone share one cache:
            // what a run in one zone left there must not shift the days of the next.
            environment[QStringLiteral("XDG_CACHE_HOME")] = s_dir->filePath(QStringLiteral("cache-") + setUp);
            std::map<QString, QString> withTZ = environment;
            withTZ[QStringLiteral("TZ")] = zone;
            const std::pair<QStringList, std::map<QString, QString>> ways[] = {
                { range + QStringList{ QStringLiteral("--timezone"), zone }, environment },
                { range, withTZ },
            };
            for (const auto &[arguments, variablesOfTheWay] : ways) {
                SCOPED_TRACE(QString(zone + u' ' + setUp + u' ' + arguments.join(u' ')).toStdString());
                const QJsonObject document = report(arguments, variablesOfTheWay);
                EXPECT_EQ(document.value(QStringLiteral("timeZone")).toString(), zone);
                EXPECT_EQ(document.value(QStringLiteral("home")).toObject().value(QStringLiteral("source")).toString(),
                    QStringLiteral("shell"));
                for (const auto &[index, name] : { std::pair{ 0, "claude" }, std::pair{ 1, "codex" } }) {
                    SCOPED_TRACE(name);
                    const Days expected = expectedDays(*s_expected, zone, setUp, name);
                    const QJsonObject service = provider(document, index);
                    // Days without tokens are left out because the expected map lists only days
                    // that have some; their rows are still counted by the size check below.
                    Days reported;
                    for (const QJsonValue &day : service.value(QStringLiteral("days")).toArray()) {
                        const qint64 tokens = day.toObject().value(QStringLiteral("tokens")).toInteger();
                        if (tokens != 0)
                            reported[day.toObject().value(QStringLiteral("date")).toString()] = tokens;
                    }
                    EXPECT_EQ(reported, expected);
                    EXPECT_EQ(service.value(QStringLiteral("days")).toArray().size(), 4);
                    EXPECT_EQ(service.value(QStringLiteral("totalTokens")).toInteger(), sum(expected));
                    EXPECT_EQ(service.value(QStringLiteral("hasHistory")), QJsonValue(true));
                }
            }
        }
    }
    // A fresh home keeps no settings: the report read below $HOME because no folder is granted, and stored nothing.
    EXPECT_FALSE(QFile::exists(home + QStringLiteral("/.config/Tokavane/Tokavane.conf")));
}

// Each grouping of one day of a zone adds up to that day, and the time groups are keyed as documented.
TEST_F(InstalledReport, GroupsAddUpToTheExpectedDays)
{
    // The sign in Etc names is reversed: Etc/GMT-2 is two hours ahead of UTC, so its 19 December
    // runs from 22:00 UTC on the 18th to 22:00 UTC on the 19th.
    const QString zone = QStringLiteral("Etc/GMT-2");
    const QStringList day = { QStringLiteral("--since"), QStringLiteral("2026-12-19"), QStringLiteral("--until"),
        QStringLiteral("2026-12-19"), QStringLiteral("--timezone"), zone };
    // 19 December 2026 is a Saturday in the ISO week of the 14th to the 20th, week 51. Projects
    // and sessions have no entry because their keys depend on the logs; for them only the sum is
    // checked.
    const std::map<QString, QString> keyOfTheDay = { { QStringLiteral("day"), QStringLiteral("2026-12-19") },
        { QStringLiteral("week"), QStringLiteral("2026-W51") },
        { QStringLiteral("month"), QStringLiteral("2026-12") } };
    for (const char *by : { "day", "week", "month", "project", "session" }) {
        SCOPED_TRACE(by);
        const QJsonObject document = report(day + QStringList{ QStringLiteral("--by"), QString::fromLatin1(by) });
        for (const auto &[index, name] : { std::pair{ 0, "claude" }, std::pair{ 1, "codex" } }) {
            SCOPED_TRACE(name);
            const qint64 expected
                = expectedDays(*s_expected, zone, QStringLiteral("default"), name)[QStringLiteral("2026-12-19")];
            // operator[] above makes a 0 for a day that is missing, so without this line an absent
            // figure would agree with an empty report.
            ASSERT_GT(expected, 0);
            const QJsonArray groups = provider(document, index).value(QStringLiteral("groups")).toArray();
            qint64 total = 0;
            for (const QJsonValue &group : groups)
                total += group.toObject().value(QStringLiteral("tokens")).toInteger();
            EXPECT_EQ(total, expected);
            if (const auto key = keyOfTheDay.find(QString::fromLatin1(by)); key != keyOfTheDay.end()) {
                // The range is a single day, so a time grouping can give only one group. ASSERT
                // also guards the access to groups[0] on the next line.
                ASSERT_EQ(groups.size(), 1);
                EXPECT_EQ(groups[0].toObject().value(QStringLiteral("key")).toString(), key->second);
            }
        }
    }
}
