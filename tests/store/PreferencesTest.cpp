// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/Preferences.h"
#include "support/FifoWatchdog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tokavane;
using namespace tokavane::test;
using namespace std::chrono_literals;

namespace
{

// Runs the constructor against different kinds of file at the settings path and tells from the
// values whether the file was read: 15 and true come from the file, 5 and false are the defaults.
TEST(Preferences, OnlyARegularFileIsOpenedAnythingElseReadsAsTheDefaultsWithOneWarning)
{
    struct Case {
        const char *name;
        // Puts the case's object at `path`; `dir` is for cases that also need a target to link to.
        // False means the setup failed, which stops the test.
        std::function<bool(const QString &path, const QString &dir)> make;
        bool usable;
    };
    const QByteArray stored = "[General]\nrefreshMinutes=15\nshowInTaskbar=true\n";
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
                     // The name `fifo` has to match the one the second watchdog is given below.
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
        // Opening a FIFO for reading normally blocks until a writer opens it, which would hang the
        // test. One watchdog covers the settings path, the other the FIFO behind a link.
        FifoWatchdog watchdog(path, 2s);
        FifoWatchdog linkedWatchdog(dir.filePath(QStringLiteral("fifo")), 2s);

        // The capture spans the constructor alone, and the whole text is compared below, so a
        // second warning would fail the test too.
        testing::internal::CaptureStderr();
        Preferences preferences(path);
        const std::string warning = testing::internal::GetCapturedStderr();

        EXPECT_EQ(preferences.isFileUsable(), c.usable);
        EXPECT_EQ(preferences.refreshMinutes(), c.usable ? 15 : 5);
        EXPECT_EQ(preferences.showInTaskbar(), c.usable);
        if (c.usable) {
            EXPECT_EQ(warning, "");
        } else {
            EXPECT_EQ(
                warning, "tokavane: " + path.toStdString() + " is not a regular file; using the default preferences\n");
            // A write cannot be stored there and says so, without opening or replacing what stands there.
            EXPECT_FALSE(preferences.setRefreshMinutes(30));
            // The refused value must not linger in memory either: after the failed write of 30 the
            // getter still gives the default.
            EXPECT_EQ(preferences.refreshMinutes(), 5);
            EXPECT_EQ(QFileInfo(path).isFile(), before.isFile());
            EXPECT_EQ(QFileInfo(path).isDir(), before.isDir());
        }
        EXPECT_FALSE(watchdog.fired() || linkedWatchdog.fired()) << "the FIFO was opened and blocked";
    }
}

// The check made at construction is not enough: the file is usable then, and a FIFO takes its
// place before the next write. The same object has to notice that, and also to recover once the
// FIFO is gone.
TEST(Preferences, AFifoThatAppearsLaterIsNotOpenedByAWrite)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    Preferences preferences(path);
    // This first write succeeds and leaves a regular file, which the test then removes to make
    // room for the FIFO.
    ASSERT_TRUE(preferences.setShowInTaskbar(true));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    FifoWatchdog watchdog(path, 2s);
    EXPECT_FALSE(preferences.setRefreshMinutes(30));
    EXPECT_FALSE(watchdog.fired()) << "the FIFO was opened and blocked";
    // Once a regular file can stand there again, writes are stored.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(preferences.setRefreshMinutes(30));
    // A second Preferences reads the file afresh, so 30 was stored and not merely remembered.
    EXPECT_EQ(Preferences(path).refreshMinutes(), 30);
}

} // namespace

// The last log folder removed leaves no key behind, and the list reads back empty, here and in the next process.
TEST(Preferences, NoLogFoldersLeftIsNoKeyInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    Preferences preferences(path);
    // Two folders are stored first, so that the key's absence later comes from clearing the list
    // and not from its never having been written.
    ASSERT_TRUE(preferences.setLogFolders(Provider::claude, { QStringLiteral("/logs/a"), QStringLiteral("/logs/b") }));
    ASSERT_TRUE(preferences.setLogFolders(Provider::claude, {}));
    EXPECT_TRUE(preferences.logFolders(Provider::claude).isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The raw bytes are searched because a key left with an empty value would also read back as an
    // empty list.
    EXPECT_FALSE(file.readAll().contains("claudeLogFolders"));
    EXPECT_TRUE(Preferences(path).logFolders(Provider::claude).isEmpty());
}

// A settings file of an earlier version: its keys are written under their present names, values kept, old keys gone;
// a key already under its present name wins; bytes that never named a folder are left as they are.
TEST(Preferences, KeysOfAnEarlierVersionAreRenamedOnceWithTheirValues)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    // The non-ASCII letter makes the folder's bytes differ from plain ASCII, so a wrong decoding
    // during the renaming would show.
    const QString home = dir.filePath(QStringLiteral("h\u00f6me"));
    // Written as the earlier version wrote it: QSettings with the folder as bytes.
    const auto write = [&](const QVariantMap &values) {
        QFile::remove(path);
        QSettings old(path, QSettings::IniFormat);
        for (auto it = values.begin(); it != values.end(); ++it)
            old.setValue(it.key(), it.value());
        old.sync();
        return old.status() == QSettings::NoError;
    };
    // An unreadable file gives an empty string, in which no old key would be found; the checks for
    // keys that must be present catch that case.
    const auto file = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(write({ { QStringLiteral("refreshMinutes"), 15 }, { QStringLiteral("showDockIcon"), true },
        { QStringLiteral("launchAtLogin"), true }, { QStringLiteral("homeFolderBookmark"), home.toUtf8() },
        { QStringLiteral("rankingPrivate"), false } }));
    // Confirms that the fixture really holds the folder in the byte-array form, without which its
    // absence after the renaming would prove nothing.
    ASSERT_TRUE(file().contains(QStringLiteral("homeFolderBookmark=@ByteArray(")));
    {
        Preferences preferences(path);
        EXPECT_TRUE(preferences.showInTaskbar());
        EXPECT_TRUE(preferences.startAtLogin());
        EXPECT_EQ(preferences.homeFolder(), home.toUtf8());
        EXPECT_EQ(preferences.refreshMinutes(), 15);
        EXPECT_FALSE(preferences.rankingPrivate());
    }
    const QString migrated = file();
    for (const char *old : { "showDockIcon", "launchAtLogin", "homeFolderBookmark" })
        EXPECT_FALSE(migrated.contains(QLatin1String(old))) << old << "\n" << migrated.toStdString();
    EXPECT_TRUE(migrated.contains(QStringLiteral("showInTaskbar=true"))) << migrated.toStdString();
    EXPECT_TRUE(migrated.contains(QStringLiteral("startAtLogin=true"))) << migrated.toStdString();
    EXPECT_TRUE(migrated.contains(QStringLiteral("rankingPrivate=false"))) << migrated.toStdString();
    // The folder as a path a person can read, and read back the same by the next start.
    EXPECT_FALSE(migrated.contains(QStringLiteral("@ByteArray"))) << migrated.toStdString();
    EXPECT_EQ(Preferences(path).homeFolder(), home.toUtf8());
    EXPECT_TRUE(Preferences(path).showInTaskbar());

    // Both names of one setting are present with opposite values: the present name's false has to
    // win over the old name's true. The folder ends in 0xff, which is not valid UTF-8, so it
    // cannot be turned into a readable path.
    ASSERT_TRUE(write({ { QStringLiteral("showDockIcon"), true }, { QStringLiteral("showInTaskbar"), false },
        { QStringLiteral("homeFolderBookmark"), QByteArray("/tmp/\xff") } }));
    {
        Preferences preferences(path);
        EXPECT_FALSE(preferences.showInTaskbar());
        // The old key is still used for reading, so the getter gives the very bytes that were
        // stored.
        EXPECT_EQ(preferences.homeFolder(), QByteArray("/tmp/\xff"));
    }
    // The losing old key is removed as well, although its value was not taken over.
    EXPECT_FALSE(file().contains(QStringLiteral("showDockIcon")));
    EXPECT_TRUE(file().contains(QStringLiteral("homeFolderBookmark")));
}

// A file that cannot be written keeps its old keys, and they are what is read.
TEST(Preferences, AnOldFileThatCannotBeWrittenIsStillRead)
{
    // Permission bits do not hold root back, so the writes expected to fail below would succeed.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes read-only folders";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tokavane.conf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nshowDockIcon=true\nlaunchAtLogin=true\n");
    }
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner));
    // The folder is closed too, since in a writable one a new file could replace the read-only
    // one. The execute bit stays so that the file can still be reached and read.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        Preferences preferences(path);
        EXPECT_TRUE(preferences.showInTaskbar());
        EXPECT_TRUE(preferences.startAtLogin());
        // A write that fails reopens the file: the old keys are still there to read.
        EXPECT_FALSE(preferences.setRefreshMinutes(15));
        EXPECT_TRUE(preferences.showInTaskbar());
    }
    // Write permission comes back so that the temporary folder can delete its contents. The checks
    // in the block above are EXPECTs, which go on after a failure, so this line is still reached.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
