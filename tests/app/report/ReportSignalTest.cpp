// SPDX-License-Identifier: GPL-3.0-or-later
// `tokavane report` as a process, with its Claude history on a folder whose log never answers a read.
#include "support/StuckFolderProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>

#include <sys/wait.h>

using tokavane::testing::StuckFolderProcess;

// Runs the report command as a child process and checks how it behaves while it reads Claude logs.
// One test points it at a folder whose log read hangs, waits until the read is under way, sends
// SIGTERM or SIGINT and expects the process to die of it with nothing on standard output. The
// other gives it a one-record log and runs it once on pipes and once on a terminal, where alone
// the progress line may appear. Both tests keep logs, settings and cache in a temporary directory.
TEST(ReportSignals, endTheCommandWhileALogReadHangs)
{
    StuckFolderProcess::adoptOrphans();
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        // Declared before the stuck folder and the process, so it is destroyed after both and its
        // directory is removed last.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        StuckFolderProcess stuck(home + QStringLiteral("/.claude/projects/stuck"));
        // GTEST_SKIP returns from the whole test body, so where the mount fails the second signal
        // is not tried either.
        if (!stuck.mounted())
            GTEST_SKIP() << "cannot mount the stuck folder here: " << qPrintable(stuck.error());

        QProcess report;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The user's own folders lie apart from the one passed with --home, so real settings or a
        // real cache cannot affect the run.
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user/.config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("user/.cache")));
        report.setProcessEnvironment(environment);
        report.start(QStringLiteral(TOKAVANE_EXECUTABLE), { QStringLiteral("report"), QStringLiteral("--home"), home });
        ASSERT_TRUE(report.waitForStarted(5000));
        // The signal must not go out before the read hangs, or the test would only show that an
        // idle or starting process can be ended.
        ASSERT_TRUE(stuck.waitForStuckRead(20000)) << "the report never read the stuck log";

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(report.processId()), signal);
        const bool ended = report.waitForFinished(5000);
        std::printf("signal %d: the report ended %lld ms after it\n", signal, static_cast<long long>(clock.elapsed()));
        // Clean up before the assertion below, since a failed ASSERT returns from the test at
        // once.
        if (!ended) {
            report.kill();
            report.waitForFinished(1000);
        }
        ASSERT_TRUE(ended) << "the report ignored the signal while its read hung";
        EXPECT_EQ(report.exitStatus(), QProcess::CrashExit); // ended by the signal, as a shell expects
        EXPECT_TRUE(report.readAllStandardOutput().isEmpty());
    }
    // The stuck reader, left behind, ends once its folder is gone.
    EXPECT_TRUE(StuckFolderProcess::reapOrphans(10000));
}

namespace
{

/// The first child of `pid`, as the kernel lists it; 0 for none.
pid_t firstChildOf(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return 0;
    return pid_t(children.readAll().split(' ').value(0).trimmed().toLongLong());
}

} // namespace

// The command's worker, the process that reads the logs, does not outlive the command: not when the command is
// killed with SIGKILL (it cannot pass anything on then), nor when the worker ignores the signal passed on to it.
// Held in a read that hangs, it ends as soon as the read returns, and prints no report.
TEST(ReportSignals, theWorkerEndsWithTheCommand)
{
    StuckFolderProcess::adoptOrphans();
    struct Case {
        const char *name;
        const char *shell; ///< how the command is started, %1 its arguments
        int signal; ///< sent to the command
    };
    const Case cases[] = {
        { "the command killed", "exec %1", SIGKILL },
        { "the worker ignoring the interrupt passed on", "trap '' INT; exec %1", SIGINT },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        std::optional<StuckFolderProcess> stuck(std::in_place, home + QStringLiteral("/.claude/projects/stuck"));
        if (!stuck->mounted())
            GTEST_SKIP() << "cannot mount the stuck folder here: " << qPrintable(stuck->error());

        QProcess report;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user/.config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("user/.cache")));
        report.setProcessEnvironment(environment);
        const QString printed = dir.filePath(QStringLiteral("report.txt"));
        report.setStandardOutputFile(printed);
        report.start(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QString::fromLatin1(c.shell).arg(
                    QStringLiteral(TOKAVANE_EXECUTABLE " report --home '%1'").arg(home)) });
        ASSERT_TRUE(report.waitForStarted(5000));
        ASSERT_TRUE(stuck->waitForStuckRead(20000)) << "the report never read the stuck log";
        const pid_t worker = firstChildOf(report.processId());
        ASSERT_GT(worker, 0) << "no worker found";

        ::kill(pid_t(report.processId()), c.signal);
        ASSERT_TRUE(report.waitForFinished(5000)) << "the command did not end";
        // The read returns once the stuck folder is gone.
        stuck.reset();
        int status = 0;
        ASSERT_TRUE(QTest::qWaitFor([&] { return ::waitpid(worker, &status, WNOHANG) == worker; }, 10000))
            << "the worker did not end";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << (WIFEXITED(status) ? "exited with " : "ended by signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
        QFile out(printed);
        EXPECT_TRUE(!out.open(QIODevice::ReadOnly) || out.readAll().isEmpty()) << "a report printed after all";
    }
    EXPECT_TRUE(StuckFolderProcess::reapOrphans(10000));
}

TEST(ReportProgress, aFirstIndexingShowsOnATerminalOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(home + QStringLiteral("/.claude/projects/p"));
    QFile log(home + QStringLiteral("/.claude/projects/p/s.jsonl"));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write(
        R"({"type":"assistant","timestamp":"2026-06-15T08:00:00.000Z","message":{"id":"a","usage":{"input_tokens":100}}})"
        "\n");
    // Closing flushes the record to disk, so the child process finds a complete line.
    log.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("user")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("user/.cache")));

    struct Case {
        const char *name;
        bool terminal;
    };
    for (const Case &c : { Case{ "pipes", false }, Case{ "a terminal", true } }) {
        SCOPED_TRACE(c.name);
        QProcess report;
        report.setProcessEnvironment(environment);
        const QStringList arguments{ QStringLiteral("report"), QStringLiteral("--home"), home };
        if (c.terminal) {
            // script(1) gives the command a terminal for its output and copies what it writes.
            report.start(QStringLiteral("script"),
                { QStringLiteral("-qec"),
                    QStringLiteral("%1 %2").arg(QStringLiteral(TOKAVANE_EXECUTABLE), arguments.join(u' ')),
                    QStringLiteral("/dev/null") });
        } else {
            report.start(QStringLiteral(TOKAVANE_EXECUTABLE), arguments);
        }
        ASSERT_TRUE(report.waitForFinished(20000));
        // With -e, script returns the exit status of the command it ran, so this checks the report
        // in both cases.
        EXPECT_EQ(report.exitCode(), 0);
        const QString out = QString::fromUtf8(report.readAllStandardOutput());
        const QString err = QString::fromUtf8(report.readAllStandardError());
        EXPECT_TRUE(out.contains(QStringLiteral("Tokavane usage report"))) << qPrintable(out);
        // The carriage return moves back to the start of the line, so each update overwrites the
        // one before.
        const QString progress = QStringLiteral("\rIndexing history\u2026 100 %");
        if (c.terminal) {
            // The order check after this one also fails if the clearing sequence is missing, since
            // indexOf then returns -1.
            EXPECT_TRUE(out.contains(progress)) << qPrintable(out);
            // The line is cleared before the report.
            EXPECT_LT(out.lastIndexOf(progress), out.indexOf(QStringLiteral("\r\x1b[K")));
        } else {
            EXPECT_FALSE(err.contains(QStringLiteral("Indexing"))) << qPrintable(err);
            EXPECT_FALSE(out.contains(QStringLiteral("Indexing")));
        }
    }
}
