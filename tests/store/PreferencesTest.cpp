// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Preferences.h"
#include "support/FifoWatchdog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono_literals;

namespace
{

TEST(Preferences, OnlyARegularFileIsOpenedAnythingElseReadsAsTheDefaultsWithOneWarning)
{
    struct Case {
        const char *name;
        std::function<bool(const QString &path, const QString &dir)> make;
        bool usable;
    };
    const QByteArray stored = "[General]\nrefreshMinutes=15\nshowDockIcon=true\n";
    auto regular = [&](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(stored) == stored.size();
    };
    for (const Case &c : {
             Case{ "a FIFO",
                 [](const QString &path, const QString &) {
                     return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
                 },
                 false },
             Case{ "a folder", [](const QString &path, const QString &) { return QDir().mkpath(path); }, false },
             Case{ "a link to a device",
                 [](const QString &path, const QString &) { return QFile::link(QStringLiteral("/dev/zero"), path); },
                 false },
             Case{ "a link to a FIFO",
                 [](const QString &path, const QString &dir) {
                     const QString fifo = dir + QLatin1String("/fifo");
                     return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 && QFile::link(fifo, path);
                 },
                 false },
             Case{ "a link to a regular file",
                 [&](const QString &path, const QString &dir) {
                     return regular(dir + QLatin1String("/real.conf"))
                         && QFile::link(dir + QLatin1String("/real.conf"), path);
                 },
                 true },
             Case{ "a regular file", [&](const QString &path, const QString &) { return regular(path); }, true },
         }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
        ASSERT_TRUE(c.make(path, dir.path()));
        const QFileInfo before(path);
        FifoWatchdog watchdog(path, 2s);
        FifoWatchdog linkedWatchdog(dir.filePath(QStringLiteral("fifo")), 2s);

        testing::internal::CaptureStderr();
        Preferences preferences(path);
        const std::string warning = testing::internal::GetCapturedStderr();

        EXPECT_EQ(preferences.isFileUsable(), c.usable);
        EXPECT_EQ(preferences.refreshMinutes(), c.usable ? 15 : 5);
        EXPECT_EQ(preferences.showDockIcon(), c.usable);
        if (c.usable) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_EQ(
                warning, "tokavane: " + path.toStdString() + " is not a regular file; using the default preferences\n");
            // A write cannot be stored there and says so, without opening or replacing what stands there.
            EXPECT_FALSE(preferences.setRefreshMinutes(30));
            EXPECT_EQ(preferences.refreshMinutes(), 5);
            EXPECT_EQ(QFileInfo(path).isFile(), before.isFile());
            EXPECT_EQ(QFileInfo(path).isDir(), before.isDir());
        }
        EXPECT_FALSE(watchdog.fired() || linkedWatchdog.fired()) << "the FIFO was opened and blocked";
    }
}

TEST(Preferences, AFifoThatAppearsLaterIsNotOpenedByAWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    Preferences preferences(path);
    ASSERT_TRUE(preferences.setShowDockIcon(true));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    FifoWatchdog watchdog(path, 2s);
    EXPECT_FALSE(preferences.setRefreshMinutes(30));
    EXPECT_FALSE(watchdog.fired()) << "the FIFO was opened and blocked";
    // Once a regular file can stand there again, writes are stored.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(preferences.setRefreshMinutes(30));
    EXPECT_EQ(Preferences(path).refreshMinutes(), 30);
}

} // namespace

// The last log folder removed leaves no key behind, and the list reads back empty, here and in the next process.
TEST(Preferences, NoLogFoldersLeftIsNoKeyInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    Preferences preferences(path);
    ASSERT_TRUE(preferences.setLogFolders(Provider::claude, { QStringLiteral("/logs/a"), QStringLiteral("/logs/b") }));
    ASSERT_TRUE(preferences.setLogFolders(Provider::claude, {}));
    EXPECT_TRUE(preferences.logFolders(Provider::claude).isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("claudeLogFolders"));
    EXPECT_TRUE(Preferences(path).logFolders(Provider::claude).isEmpty());
}
