// SPDX-License-Identifier: GPL-3.0-or-later
// `tokavane report` as a process, with its Claude history on a folder whose log never answers a read.
#include "support/StuckFolderProcess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

using tokavane::testing::StuckFolderProcess;

TEST(ReportSignals, endTheCommandWhileALogReadHangs)
{
    StuckFolderProcess::adoptOrphans();
    for (const int signal : { SIGTERM, SIGINT }) {
        SCOPED_TRACE(signal);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString home = dir.filePath(QStringLiteral("home"));
        StuckFolderProcess stuck(home + QStringLiteral("/.claude/projects/stuck"));
        if (!stuck.mounted())
            GTEST_SKIP() << "cannot mount the stuck folder here: " << qPrintable(stuck.error());

        QProcess report;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("user")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("user/.config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("user/.cache")));
        report.setProcessEnvironment(environment);
        report.start(QStringLiteral(TOKAVANE_EXECUTABLE), { QStringLiteral("report"), QStringLiteral("--home"), home });
        ASSERT_TRUE(report.waitForStarted(5000));
        ASSERT_TRUE(stuck.waitForStuckRead(20000)) << "the report never read the stuck log";

        QElapsedTimer clock;
        clock.start();
        ::kill(pid_t(report.processId()), signal);
        const bool ended = report.waitForFinished(5000);
        std::printf("signal %d: the report ended %lld ms after it\n", signal, static_cast<long long>(clock.elapsed()));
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
