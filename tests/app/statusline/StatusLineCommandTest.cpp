// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/StatusLineCommand.h"

#include "core/AtomicFile.h"
#include "core/LogRoots.h"
#include "core/UsageIndex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <date/date.h>
#include <gtest/gtest.h>

namespace tokavane
{
namespace
{

    using namespace std::chrono;
    using namespace std::chrono_literals;
    using Status = StatusLineInput::Status;

    // 2026-06-15 12:30 UTC; the tests run in UTC with the C locale.
    const Instant fixedNow = Instant(sys_days(2026y / June / 15) + 12h + 30min);

    // Limits as received at a given moment; nullopt stands for a window that Claude did not
    // report. The session is the same throughout, as these tests don't look at it.
    ClaudeLimits limits(Instant receivedAt, std::optional<QuotaWindow> fiveHour, std::optional<QuotaWindow> sevenDay)
    {
        return ClaudeLimits{ receivedAt, "s", fiveHour, sevenDay, std::nullopt };
    }

    // The current time is passed in, so the expected lines can hold exact clock times.
    TEST(StatusLineTextTest, ShowsOnlyWindowsThatStillRun)
    {
        // The last number is the window's length in minutes: 300 is five hours, 10080 seven days.
        // A reset two hours after 12:30 prints as 14:30, and the percentages are rounded to 41 and
        // 63.
        const QuotaWindow five{ 41.4, fixedNow + 2h, 300 };
        const QuotaWindow week{ 62.5, fixedNow + 3 * 24h, 10080 };
        struct Case {
            const char *name;
            StatusLineFigures figures;
            const char *line;
        };
        // For a complete, well-formed document only. Rows about junk, empty, oversized or late
        // input set the first two fields themselves.
        const auto figures
            = [](std::optional<ClaudeLimits> l, std::optional<std::int64_t> today = std::nullopt, bool apiKey = false) {
                  return StatusLineFigures{ Status::complete, true, apiKey, l, today };
              };
        // A window is left out for any of three reasons: its reset has passed, its figures are
        // older than the window is long (six hours against five), or its reset lies further ahead
        // than the window could reach. The weekly window survives each of these. A missing token
        // count drops the "today" part, while a count of 0 is still printed.
        const std::vector<Case> cases = {
            { "both windows and today", figures(limits(fixedNow, five, week), 1'234'567),
                "5h 41% \u00b7 resets 14:30 \u00b7 week 63% \u00b7 today 1.2M" },
            { "one window only", figures(limits(fixedNow, std::nullopt, week)), "week 63%" },
            { "a five-hour reset that has passed",
                figures(limits(fixedNow - 10min, QuotaWindow{ 90, fixedNow - 1min, 300 }, week), 999),
                "week 63% \u00b7 today 999" },
            { "figures older than their window", figures(limits(fixedNow - 6h, five, week)), "week 63%" },
            { "a reset years away", figures(limits(fixedNow, QuotaWindow{ 5, fixedNow + 3 * 365 * 24h, 300 }, week)),
                "week 63%" },
            { "an API-key answer", figures(limits(fixedNow, five, week), 2500, true),
                "no 5-hour limit (API key) \u00b7 today 2.5K" },
            { "nothing known yet", figures(std::nullopt), "Claude limits after the next answer" },
            { "nothing but the index", figures(std::nullopt, 0), "today 0" },
            { "junk", StatusLineFigures{ Status::complete, false, false, std::nullopt, 5 },
                "Tokavane: not a status-line document" },
            { "nothing on the input", StatusLineFigures{ Status::empty, false, false, std::nullopt, std::nullopt },
                "Tokavane: no input" },
            { "too large", StatusLineFigures{ Status::tooLarge, false, false, std::nullopt, std::nullopt },
                "Tokavane: input over 1 MiB, ignored" },
            { "too slow", StatusLineFigures{ Status::timedOut, false, false, std::nullopt, std::nullopt },
                "Tokavane: no input within 2 s" },
        };
        for (const Case &c : cases)
            EXPECT_EQ(statusLineText(c.figures, fixedNow).toStdString(), c.line) << c.name;
    }

    /// `tokavane statusline` run as Claude Code runs it, in a home folder of its own.
    class StatusLineProcess : public ::testing::Test
    {
    protected:
        // GoogleTest builds a new fixture for each test, so every test starts with an empty
        // folder, while several runs within one test share what earlier ones wrote.
        QTemporaryDir dir;
        // Only a path; the fixture doesn't create the folder.
        QString home() const { return dir.filePath(QStringLiteral("home")); }
        // The default place under HOME, which holds only because run() removes XDG_STATE_HOME from
        // the environment.
        QString limitsFile() const { return home() + QStringLiteral("/.local/state/tokavane/claude-limits.json"); }
        QString settingsFile() const { return home() + QStringLiteral("/.claude/settings.json"); }

        struct Run {
            int status = -1;
            QString out;
            QString err;
        };

        // Feeds the input to the real executable and collects its exit code and both outputs.
        // Failures in here are non-fatal, because GoogleTest's ASSERT macros can't be used in a
        // function that returns a value.
        Run run(const QByteArray &input, const QStringList &arguments = {})
        {
            QProcess process;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HOME"), home());
            // Inherited values would take precedence over the folders under HOME, and the tests
            // would then look for files in the wrong place or touch the developer's own.
            for (const char *name : { "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR" })
                env.remove(QString::fromLatin1(name));
            process.setProcessEnvironment(env);
            process.start(QStringLiteral(TOKAVANE_EXECUTABLE), QStringList{ QStringLiteral("statusline") } + arguments);
            EXPECT_TRUE(process.waitForStarted(5000));
            process.write(input);
            // Gives the command its end of input once everything is written; without it the
            // command could not tell that the document is complete.
            process.closeWriteChannel();
            if (!process.waitForFinished(20000)) {
                process.kill();
                process.waitForFinished(5000);
                ADD_FAILURE() << "tokavane statusline still runs after 20 s";
            }
            // The exit code below means something only after a normal exit.
            EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
            return { process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError()) };
        }

        // A document as it comes after an answer, with both windows. Resets are counted from the
        // real clock, not from fixedNow, because the process under test reads the real time.
        static QByteArray answer(double fiveHour, seconds resetsIn)
        {
            const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
            return QStringLiteral(R"({"session_id":"s-1","prompt_id":"p","model":{"id":"m"},"rate_limits":)"
                                  R"({"five_hour":{"used_percentage":%1,"resets_at":%2},)"
                                  R"("seven_day":{"used_percentage":62.4,"resets_at":%3}}})")
                       .arg(fiveHour)
                       .arg(now + resetsIn.count())
                       .arg(now + 3 * 24 * 3600)
                       .toUtf8()
                + '\n';
        }

        // A missing file and an empty one both give an empty array, so callers that need the file
        // to exist have to check for that.
        static QByteArray readAll(const QString &path)
        {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }
    };

    TEST_F(StatusLineProcess, RecordsTheFiguresAndPrintsThem)
    {
        const Run first = run(answer(41, 2h));
        EXPECT_EQ(first.status, 0);
        // The comparison stops before the reset time, which depends on when the test runs.
        EXPECT_TRUE(first.out.startsWith(QStringLiteral("5h 41% \u00b7 resets "))) << first.out.toStdString();
        // Ending right after the week also shows that no token count is printed while the home
        // folder has no index.
        EXPECT_TRUE(first.out.endsWith(QStringLiteral("week 62%\n"))) << first.out.toStdString();
        const std::optional<ClaudeLimits> recorded = ClaudeLimitsFile::read(limitsFile().toStdString());
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->fiveHour->usedPercent, 41);

        // The start-up document carries none: the recorded figures are shown, and kept.
        const Run startUp = run(R"({"session_id":"s-2","model":{"id":"m"}})");
        // The lines can be equal although time has passed between the runs, since the reset is
        // printed as a clock time and not as a countdown.
        EXPECT_EQ(startUp.out, first.out);
        EXPECT_EQ(ClaudeLimitsFile::read(limitsFile().toStdString()), recorded);
    }

    TEST_F(StatusLineProcess, BadInputRecordsNothingAndLosesNothing)
    {
        // Well-formed JSON of a little over 2 MiB, so only its size, above the limit of 1 MiB, can
        // get it rejected.
        const QByteArray huge = "{\"session_id\":\"" + QByteArray(2 << 20, 'x') + "\",\"prompt_id\":\"p\"}";
        // The last input is an answer cut after 40 bytes, in the middle of the key "model".
        for (const QByteArray &input : { QByteArray("junk\n"), QByteArray(), huge, answer(41, 2h).left(40) }) {
            const Run r = run(input);
            // Bad input is reported on the status line itself and not through the exit code.
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(r.out.startsWith(QStringLiteral("Tokavane: "))) << r.out.toStdString();
            // These runs must come before the good answer below, which creates the file.
            EXPECT_FALSE(QFileInfo::exists(limitsFile())) << r.out.toStdString();
        }
        ASSERT_EQ(run(answer(41, 2h)).status, 0);
        const QByteArray recorded = readAll(limitsFile());
        // Without this, two failed reads would compare as equal further down.
        ASSERT_FALSE(recorded.isEmpty());
        for (const QByteArray &input : { QByteArray("{\"rate_limits\":"), huge }) {
            EXPECT_EQ(run(input).status, 0);
            EXPECT_EQ(readAll(limitsFile()), recorded);
        }
    }

    TEST_F(StatusLineProcess, CountsTodaysTokensFromTheIndex)
    {
        // Whole seconds, because %T would otherwise print a fraction as well.
        const auto now = floor<seconds>(system_clock::now());
        const std::string line = R"({"type":"assistant","timestamp":")" + date::format("%FT%TZ", now)
            + R"(","requestId":"r1","message":{"id":"m1","model":"claude-x","usage":{"input_tokens":1200,)"
              R"("output_tokens":34,"cache_read_input_tokens":0,"cache_creation_input_tokens":0}}})";
        const std::filesystem::path root = std::filesystem::path(home().toStdString()) / ".claude" / "projects" / "p";
        std::filesystem::create_directories(root);
        std::error_code error;
        ASSERT_TRUE(AtomicFile::write(root / "s.jsonl", line + "\n", 0600, error));
        // The test builds the index itself, in the default cache folder under the home that run()
        // passes on. It has to be saved before the run, since the other process can see only what
        // is on disk.
        UsageIndex index
            = UsageIndex::open(std::filesystem::path(home().toStdString()) / ".cache/tokavane/usage-index");
        index.update(Provider::claude, logRoots(Provider::claude, home().toStdString(), {}));
        ASSERT_TRUE(index.save(error)) << error.message();

        // (A run that straddles midnight UTC would find the line yesterday's.)
        const Run r = run(R"({"session_id":"s"})");
        // The whole line is compared: with no limits in the document and none recorded in this
        // home, the token count stands alone. The log line's 1200 input and 34 output tokens show
        // as 1.2K.
        EXPECT_EQ(r.out, QStringLiteral("today 1.2K\n"));
    }

    TEST_F(StatusLineProcess, RunsTheUsersOwnLineBesideItsOwn)
    {
        // QFile doesn't create missing folders.
        QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
        QFile settings(settingsFile());
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The user's command prints the first 13 bytes of its input, exactly `{"session_id"`,
        // which proves that it is handed the same document.
        settings.write(R"({"statusLine": {"type": "command", "command": "printf 'mine %s' \"$(head -c 13)\""}})");
        settings.close();
        const QByteArray before = readAll(settingsFile());

        const Run installed = run({}, { QStringLiteral("--install") });
        EXPECT_EQ(installed.status, 0);
        EXPECT_TRUE(installed.out.startsWith(QStringLiteral("Installed"))) << installed.out.toStdString();
        const Run line = run(answer(41, 2h));
        EXPECT_TRUE(line.out.startsWith(QStringLiteral("mine {\"session_id\" \u00b7 5h 41%")))
            << line.out.toStdString();
        // The same two parts in the opposite order, the user's own now last.
        const Run after = run(answer(41, 2h), { QStringLiteral("--user-line-after") });
        EXPECT_TRUE(after.out.endsWith(QStringLiteral("week 62% \u00b7 mine {\"session_id\"\n")))
            << after.out.toStdString();

        const Run removed = run({}, { QStringLiteral("--uninstall") });
        EXPECT_EQ(removed.status, 0);
        // Uninstalling has to restore the settings byte for byte, not just to equivalent JSON.
        EXPECT_EQ(readAll(settingsFile()), before);

        // A wrong option, unlike a bad document, does fail the command: status 2, with the option
        // named on standard error.
        const Run refused = run({}, { QStringLiteral("--bogus") });
        EXPECT_EQ(refused.status, 2);
        EXPECT_TRUE(refused.err.contains(QStringLiteral("--bogus")));
        const Run help = run({}, { QStringLiteral("--help") });
        EXPECT_EQ(help.status, 0);
        EXPECT_TRUE(help.out.startsWith(QStringLiteral("Usage: tokavane statusline"))) << help.out.toStdString();
    }

} // namespace
} // namespace tokavane
