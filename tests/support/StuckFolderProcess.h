// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/ProcessStop.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>

namespace tokavane::testing
{

/// The stuck-folder helper (StuckFolder.cpp) mounted at a folder for the life of this object. Processes it
/// leaves hanging end when it goes; adopt them with adoptOrphans() first to reap them with reapOrphans().
class StuckFolderProcess
{
public:
    explicit StuckFolderProcess(const QString &folder)
    {
        QDir().mkpath(folder);
        m_process.start(QStringLiteral(TOKAVANE_STUCK_FOLDER), { folder });
        m_mounted = m_process.waitForReadyRead(10000) && m_process.readLine().trimmed() == "ready";
        if (!m_mounted)
            m_error = QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed();
    }

    ~StuckFolderProcess() { test::stopProcess(m_process); }

    /// False where this machine does not let the helper mount (no /dev/fuse, no right to mount).
    bool mounted() const { return m_mounted; }
    QString error() const { return m_error; }

    /// Waits until some reader is stuck on the folder's file.
    bool waitForStuckRead(int timeoutMs)
    {
        return QTest::qWaitFor(
            [this] {
                m_process.waitForReadyRead(50);
                m_output += m_process.readAllStandardOutput();
                return m_output.contains("read\n");
            },
            timeoutMs);
    }

    /// Makes this process the parent of the orphans of its children (a stuck child the program left behind).
    static void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

    /// Reaps adopted orphans until none is left or `timeoutMs` passed; true when none is left.
    static bool reapOrphans(int timeoutMs)
    {
        return QTest::qWaitFor(
            [] {
                while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
                return errno == ECHILD;
            },
            timeoutMs);
    }

private:
    QProcess m_process;
    QByteArray m_output;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tokavane::testing
