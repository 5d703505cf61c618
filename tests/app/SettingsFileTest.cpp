// SPDX-License-Identifier: GPL-3.0-or-later
// A FIFO where the settings file should be: neither the app nor `tokavane report` may open it and block.
#include "app/TrayApplication.h"
#include "platform/NullGlobalShortcut.h"
#include "platform/NullKeepAwake.h"
#include "store/Preferences.h"
#include "support/FifoWatchdog.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono_literals;

namespace
{

/// A configuration folder whose Tokavane/Tokavane.conf is a FIFO.
struct FifoConfig {
    FifoConfig()
    {
        // mkfifo does not create parent folders, so this one has to exist first.
        QDir().mkpath(dir.filePath(QStringLiteral("config/Tokavane")));
        QDir().mkpath(dir.filePath(QStringLiteral("home")));
        // Opening a FIFO for reading normally blocks until a writer opens it, which is the hang
        // the tests look for. The result is kept in a field because a gtest ASSERT cannot be used
        // in a constructor; each test asserts it before going on.
        made = ::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600) == 0;
    }
    QString configHome() const { return dir.filePath(QStringLiteral("config")); }
    QString settingsPath() const { return dir.filePath(QStringLiteral("config/Tokavane/Tokavane.conf")); }
    QTemporaryDir dir;
    bool made = false;
};

// Sets an environment variable for the length of a scope and puts the saved value back afterwards.
struct ScopedEnv {
    ScopedEnv(const char *name, const QString &value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, QFile::encodeName(value));
    }
    ~ScopedEnv() { qputenv(m_name, m_saved); }
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char *m_name;
    QByteArray m_saved;
};

TEST(SettingsFile, TheAppStartsOnTheDefaultsWhenAFifoStandsInForTheSettingsFile)
{
    FifoConfig config;
    ASSERT_TRUE(config.made);
    // Set before the application is built, so that its preferences resolve to the FIFO. Being
    // declared after the folder, it is also undone before the folder is removed.
    ScopedEnv configHome("XDG_CONFIG_HOME", config.configHome());
    FifoWatchdog watchdog(config.settingsPath(), 3s);

    TrayApplicationOptions options;
    options.storeDependencies.codexCandidates = QStringList{};
    options.keepAwake = std::make_unique<NullKeepAwake>();
    options.shortcut = std::make_unique<NullGlobalShortcut>();
    options.trayHostWaitMs = 600000;
    // Capturing starts before the constructor, so a message written there is caught as well as one
    // from launch().
    testing::internal::CaptureStderr();
    TrayApplication delegate(std::move(options));
    delegate.launch();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_FALSE(watchdog.fired()) << "the app opened the FIFO and blocked";
    EXPECT_EQ(delegate.store()->preferences().filePath(), config.settingsPath());
    EXPECT_EQ(delegate.store()->refreshInterval(), std::chrono::milliseconds(5min));
    EXPECT_NE(err.find("Tokavane.conf is not a regular file; using the default preferences\n"), std::string::npos)
        << err;
    // Lets the refresh begun by launch() end before the application is destroyed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.store()->isRefreshing(); }, 10000));
}

TEST(SettingsFile, TheReportFinishesOnTheDefaultsWhenAFifoStandsInForTheSettingsFile)
{
    FifoConfig config;
    ASSERT_TRUE(config.made);
    QProcess report;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), config.dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.configHome());
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    report.setProcessEnvironment(env);
    report.start(QStringLiteral(TOKAVANE_EXECUTABLE), { QStringLiteral("report"), QStringLiteral("--json") });
    ASSERT_TRUE(report.waitForStarted(5000));
    if (!report.waitForFinished(20000)) {
        report.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while its
        // child still runs.
        report.waitForFinished(5000);
        FAIL() << "tokavane report still runs after 20 s";
    }
    EXPECT_EQ(report.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(report.exitCode(), 0);
    const QString err = QString::fromUtf8(report.readAllStandardError());
    // The whole of stderr is compared, so one further message from the report fails the test. The
    // application's own output above is merely searched, which leaves room for other log lines.
    EXPECT_EQ(err,
        QStringLiteral("tokavane: %1 is not a regular file; using the default preferences\n")
            .arg(config.settingsPath()));
    // A prefix is enough to show that the JSON was written and that nothing came before it on
    // stdout.
    EXPECT_TRUE(report.readAllStandardOutput().startsWith("{\"schemaVersion\":2,"));
}

} // namespace
