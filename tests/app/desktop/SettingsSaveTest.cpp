// SPDX-License-Identifier: GPL-3.0-or-later
// A setting a person changes while the settings file cannot be written, done as a person does it: run by
// run-under-xvfb.sh on a private X display and session bus, with trayer as the tray host. A FIFO stands where the
// settings file should be; the program must start on the defaults without opening it, and a toggle pressed through
// the accessibility bus (a11y-user.py) must say beside itself that nothing was saved.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Runs the real program against a throwaway set of home and XDG folders and checks that it starts,
// reports the failed save in its settings window and leaves the pipe in place. The helpers build
// the paths and the child environment, and run() and user() start one-shot child programs and turn
// a time-out or a non-zero exit into a test failure. SetUp puts the pipe, the accessibility bus
// and the tray host in place before the program starts, as it has to find them there. The test
// presses and waits through child processes, and reads the program's stderr once it has ended.
constexpr int longWaitMs = 30000;

// With the variable unset this would be "/settings-save" at the root, so SetUp checks the variable
// before it creates anything.
QString workDir()
{
    return qEnvironmentVariable("TOKAVANE_DESKTOP_WORK") + QStringLiteral("/settings-save");
}

// Has to stay in step with XDG_CONFIG_HOME in appEnvironment(): the pipe must lie on the path the
// program works out for itself, and the last check looks for this same path in its message.
QString settingsFile()
{
    return workDir() + QStringLiteral("/config/Tokavane/Tokavane.conf");
}

QProcessEnvironment appEnvironment()
{
    // Starts from the inherited environment because the children still need the private display
    // and the session bus address.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), workDir() + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), workDir() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), workDir() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), workDir() + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), workDir() + QStringLiteral("/state"));
    // Makes Qt expose its widgets on the accessibility bus even when no assistive tool has
    // announced itself.
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    return environment;
}

/// Runs `program` to completion within `timeoutMs`.
bool run(const QString &program, const QStringList &arguments, int timeoutMs = 45000)
{
    QProcess process;
    process.setProcessEnvironment(appEnvironment());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(QLatin1Char(' '))) << ": timed out";
        return false;
    }
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << qPrintable(program) << " " << qPrintable(arguments.join(QLatin1Char(' '))) << ": "
                      << process.readAllStandardError().constData();
        return false;
    }
    return true;
}

/// One action of a11y-user.py.
bool user(const QStringList &arguments)
{
    // The script gets 30000 / 1000 = 30 seconds, less than the 45 run() allows, so it gives up
    // first and its own stderr reaches the failure message.
    return run(QStringLiteral("/usr/bin/python3"),
        QStringList{ QStringLiteral(TOKAVANE_A11Y_USER) } + arguments
            + QStringList{ QStringLiteral("--timeout"), QString::number(longWaitMs / 1000) });
}

class SettingsSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("TOKAVANE_DESKTOP_WORK")) << "run through run-under-xvfb.sh";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_TRUE(QDir().mkpath(workDir() + QStringLiteral("/home")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFile()).path()));
        // Fails if the path already exists, so a work folder left from an earlier run stops the
        // set-up here.
        ASSERT_EQ(::mkfifo(QFile::encodeName(settingsFile()).constData(), 0600), 0);

        // The accessibility bus is started on demand; a program only joins it if it is there when it starts.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 10000);
        // Only the kind of reply counts, the address is not used. A missing service or 10 seconds
        // of silence arrives as an error message.
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());

        tray.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"),
                QStringLiteral("32"), QStringLiteral("--SetDockType"), QStringLiteral("true") });
        ASSERT_TRUE(tray.waitForStarted(5000));
        // A started trayer may not have claimed the tray yet. qWaitFor keeps the event loop
        // running meanwhile.
        ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, longWaitMs));

        app.setProcessEnvironment(appEnvironment());
        app.start(QStringLiteral(TOKAVANE_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted(5000));
        // A program stuck opening the FIFO never takes its name on the bus.
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(QStringLiteral("io.github.tokavane.Tokavane"))
                    .value();
            },
            longWaitMs));
        // Owning the bus name does not yet mean being in the accessibility tree, which the presses
        // in the test need.
        ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane"), QStringLiteral("--role"),
            QStringLiteral("application") }));
    }

    void TearDown() override
    {
        // The program goes first, while its tray host is still there. A process that never started
        // or has already ended is skipped, so this also works after a SetUp that failed halfway.
        for (QProcess *process : { &app, &tray }) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    QProcess tray;
    QProcess app;
};

TEST_F(SettingsSave, AToggleThatCannotBeSavedSaysSoBesideItself)
{
    // This second launch has to end by itself with exit code 0, or run() fails the test.
    ASSERT_TRUE(run(QStringLiteral(TOKAVANE_EXECUTABLE), { QStringLiteral("--toggle") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Usage Overview") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Settings") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Tokavane Settings") }));
    ASSERT_TRUE(user({ QStringLiteral("press"), QStringLiteral("Show Dock Icon") }));
    ASSERT_TRUE(user({ QStringLiteral("wait"), QStringLiteral("Not saved: the settings file cannot be written."),
        QStringLiteral("--within"), QStringLiteral("Tokavane Settings") }));

    EXPECT_EQ(app.state(), QProcess::Running);
    // Looked up only after the toggle. For a pipe isFile() is false and exists() is true, so the
    // two checks together catch both a regular file put in its place and a deleted one.
    QFileInfo still(settingsFile());
    EXPECT_FALSE(still.isFile()) << "the FIFO was replaced";
    EXPECT_TRUE(still.exists());
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(10000));
    // Read after the exit, so the whole output has been collected.
    const QString err = QString::fromUtf8(app.readAllStandardError());
    EXPECT_TRUE(err.contains(
        QStringLiteral("tokavane: %1 is not a regular file; using the default preferences\n").arg(settingsFile())))
        << qPrintable(err);
}

} // namespace

int main(int argc, char **argv)
{
    // Comes first because the tray and event loop calls need an application object. It takes Qt's
    // own arguments out of argv before GoogleTest reads the rest.
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
