// SPDX-License-Identifier: GPL-3.0-or-later
// The tray application with its Claude history on a folder whose log never answers a read, as on a stale network
// mount: the Codex quota still shows and refreshes, Quit from the tray menu still ends the program, and a new start
// gets the single-instance name. Run by run-under-xvfb.sh, with trayer as the tray host and xdotool as the user; the
// program is tokavane_desktop_app, which publishes its state on the bus (see TestHooks.h).
#include "support/StuckFolderProcess.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using tokavane::testing::StuckFolderProcess;

namespace
{

const QString service = QStringLiteral("io.github.tokavane.Tokavane");
constexpr int longWaitMs = 20000;

QString workDir()
{
    return qEnvironmentVariable("TOKAVANE_DESKTOP_WORK");
}

QVariantMap state()
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/io/github/tokavane/Testing"),
        QStringLiteral("io.github.tokavane.Testing"), QStringLiteral("State"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

void callHook(const char *method)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/io/github/tokavane/Testing"),
        QStringLiteral("io.github.tokavane.Testing"), QString::fromLatin1(method));
    QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
}

QRect trayGeometry()
{
    const QVariantList list = qdbus_cast<QVariantList>(state().value(QStringLiteral("trayGeometry")));
    return list.size() == 4 ? QRect(list[0].toInt(), list[1].toInt(), list[2].toInt(), list[3].toInt()) : QRect();
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool nameOwned()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(service);
}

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

bool waitForToolTip(const QString &text)
{
    // The label is the tooltip's first line; the services' windows follow it.
    return QTest::qWaitFor(
        [&] { return state().value(QStringLiteral("toolTip")).toString().section(u'\n', 0, 0) == text; }, longWaitMs);
}

class StuckHistory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(workDir().isEmpty()) << "run through run-under-xvfb.sh";
        StuckFolderProcess::adoptOrphans();
        const QString home = QDir::homePath();
        m_stuck = std::make_unique<StuckFolderProcess>(home + QStringLiteral("/.claude/projects/stuck"));
        if (!m_stuck->mounted())
            GTEST_SKIP() << "cannot mount the stuck folder here: " << qPrintable(m_stuck->error());

        // The home folder is granted already, as after an earlier run.
        QSettings preferences(
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Tokavane/Tokavane.conf"), QSettings::IniFormat);
        preferences.setValue(QStringLiteral("homeFolderBookmark"), home.toUtf8());
        preferences.sync();
        ASSERT_EQ(preferences.status(), QSettings::NoError);

        m_tray.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true") });
        ASSERT_TRUE(m_tray.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, longWaitMs));
    }

    void TearDown() override
    {
        // Gone with the folder: the stuck reads fail and what they held up ends.
        m_stuck.reset();
        for (QProcess *process : { &m_first, &m_second, &m_tray }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            if (process != &m_tray) {
                EXPECT_TRUE(process->waitForFinished(10000)) << "a program outlived its stuck read";
            }
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
        StuckFolderProcess::reapOrphans(5000);
    }

    void start(QProcess &app)
    {
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TOKAVANE_TEST_CODEX"), QStringLiteral(TOKAVANE_FAKE_CODEX));
        environment.insert(QStringLiteral("TOKAVANE_FAKE_CODEX_PERCENT"), percentFile());
        app.setProcessEnvironment(environment);
        app.start(QStringLiteral(TOKAVANE_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(5000));
    }

    static QString percentFile() { return workDir() + QStringLiteral("/codex-percent"); }

    static void setCodexPercent(int percent)
    {
        QFile file(percentFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(percent));
    }

    std::unique_ptr<StuckFolderProcess> m_stuck;
    QProcess m_tray;
    QProcess m_first;
    QProcess m_second;
};

TEST_F(StuckHistory, theQuotaShowsAndQuitEndsTheProgram)
{
    setCodexPercent(42);
    QElapsedTimer clock;
    clock.start();
    start(m_first);
    ASSERT_TRUE(m_stuck->waitForStuckRead(longWaitMs)) << "the Claude load never reached the stuck log";
    ASSERT_TRUE(waitForToolTip(QStringLiteral("Tokavane, 42 percent used"))) << "the quota waited for Claude";
    std::printf("the Codex quota showed %lld ms after the start, with the Claude load stuck\n",
        static_cast<long long>(clock.elapsed()));
    EXPECT_TRUE(state().value(QStringLiteral("isRefreshing")).toBool()) << "the stuck service shows as refreshing";

    // The next refresh reaches Codex again.
    setCodexPercent(73);
    callHook("Refresh");
    ASSERT_TRUE(waitForToolTip(QStringLiteral("Tokavane, 73 percent used"))) << "the next refresh waited for Claude";

    // Quit from the tray menu (its last entry), as a user would.
    const QRect icon = trayGeometry();
    ASSERT_TRUE(icon.isValid());
    ASSERT_TRUE(run(QStringLiteral("xdotool"),
        { QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
            QStringLiteral("click"), QStringLiteral("3") }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().value(QStringLiteral("menuOpen")).toBool(); }, 10000))
        << "the tray menu did not open";
    ASSERT_TRUE(
        run(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return") }));
    clock.restart();
    const qint64 pid = m_first.processId();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !nameOwned() && mainThreadEnded(pid); }, 10000))
        << "Quit did not end the program";
    std::printf("Quit ended the program in %lld ms with a load stuck\n", static_cast<long long>(clock.elapsed()));

    // A new start gets the name and comes up, although the first one's stuck read still holds its process.
    start(m_second);
    ASSERT_TRUE(QTest::qWaitFor([] { return trayGeometry().isValid(); }, longWaitMs)) << "the new start was refused";
    EXPECT_NE(m_second.state(), QProcess::NotRunning);
    callHook("Quit");
    const qint64 secondPid = m_second.processId();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !nameOwned() && mainThreadEnded(secondPid); }, 10000));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
