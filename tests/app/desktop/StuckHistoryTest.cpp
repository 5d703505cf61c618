// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application with its Claude history on a folder whose log never answers a read, as on a stale network
// mount: the Codex quota still shows and refreshes, Quit from the tray menu still ends the program, and a new start
// gets the single-instance name. Run by run-under-xvfb.sh, with trayer as the tray host and xdotool as the user; the
// program is tokavane_desktop_app, which publishes its state on the bus (see TestHooks.h).
#include "DesktopHarness.h"
#include "support/StuckFolderProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

using namespace tokavane::test::desktop;
using tokavane::testing::StuckFolderProcess;

/// True once the program's main thread has ended: the process is gone, or only a thread stuck in the kernel
/// keeps it (its first thread then shows as a zombie).
bool mainThreadEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "Z";
}

class StuckHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.create());
        StuckFolderProcess::adoptOrphans();
        m_stuck = std::make_unique<StuckFolderProcess>(m_home.home() + QStringLiteral("/.claude/projects/stuck"));
        if (!m_stuck->mounted())
            GTEST_SKIP() << "cannot mount the stuck folder here: " << qPrintable(m_stuck->error());

        // The home folder is granted already, as after an earlier run.
        ASSERT_TRUE(m_home.writePreferences({ { QStringLiteral("homeFolderBookmark"), m_home.home().toUtf8() } }));
        ASSERT_TRUE(startTrayer(m_tray));
    }

    void TearDown() override
    {
        // Gone with the folder: the stuck reads fail and what they held up ends.
        m_stuck.reset();
        for (std::unique_ptr<HookedApp> *app : { &m_first, &m_second }) {
            if (*app) {
                EXPECT_TRUE(
                    (*app)->process().state() == QProcess::NotRunning || (*app)->process().waitForFinished(10000))
                    << "a program outlived its stuck read";
                app->reset();
            }
        }
        m_tray.reset();
        StuckFolderProcess::reapOrphans(5000);
    }

    std::unique_ptr<HookedApp> start() { return std::make_unique<HookedApp>(m_home.environment()); }

    const TestHome m_home{ QStringLiteral("stuck-history") };
    std::unique_ptr<StuckFolderProcess> m_stuck;
    std::unique_ptr<ChildProcess> m_tray;
    std::unique_ptr<HookedApp> m_first;
    std::unique_ptr<HookedApp> m_second;
};

TEST_F(StuckHistory, theQuotaShowsAndQuitEndsTheProgram)
{
    ASSERT_TRUE(setCodexPercent(42));
    QElapsedTimer clock;
    clock.start();
    m_first = start();
    ASSERT_TRUE(m_first->isUp());
    ASSERT_TRUE(m_stuck->waitForStuckRead(longWaitMs)) << "the Claude load never reached the stuck log";
    ASSERT_TRUE(waitForTrayLabel(QStringLiteral("Tokavane, 42 percent used"))) << "the quota waited for Claude";
    std::printf("the Codex quota showed %lld ms after the start, with the Claude load stuck\n",
        static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(stateOf("isRefreshing").toBool()) << "the stuck service shows as refreshing";

    // The next refresh reaches Codex again.
    ASSERT_TRUE(setCodexPercent(73));
    ASSERT_TRUE(callHook("Refresh"));
    ASSERT_TRUE(waitForTrayLabel(QStringLiteral("Tokavane, 73 percent used"))) << "the next refresh waited for Claude";

    // Quit from the tray menu (its last entry), as a user would.
    const QRect icon = stateRect("trayGeometry");
    ASSERT_TRUE(icon.isValid());
    ASSERT_TRUE(clickAt(icon.center(), 3));
    ASSERT_TRUE(waitFor([] { return stateOf("menuOpen").toBool(); }, 10000)) << "the tray menu did not open";
    ASSERT_TRUE(xdotool({ QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
    clock.restart();
    const qint64 pid = m_first->process().processId();
    ASSERT_TRUE(waitFor([&] { return !nameOwned() && mainThreadEnded(pid); }, 10000)) << "Quit did not end the program";
    std::printf("Quit ended the program in %lld ms with a load stuck\n", static_cast<long long>(clock.elapsed()));

    // A new start gets the name and comes up, although the first one's stuck read still holds its process.
    m_second = start();
    ASSERT_TRUE(waitFor([] { return stateRect("trayGeometry").isValid(); })) << "the new start was refused";
    EXPECT_NE(m_second->process().state(), QProcess::NotRunning);
    ASSERT_TRUE(callHook("Quit"));
    const qint64 secondPid = m_second->process().processId();
    EXPECT_TRUE(waitFor([&] { return !nameOwned() && mainThreadEnded(secondPid); }, 10000));
}

} // namespace
