// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/HomeFolderGrant.h"
#include "store/Preferences.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tokavane;

// A stored grant resolves to a path only when its bytes are valid text for an absolute path at
// which a folder stands now; the other cases give nullopt.
TEST(HomeFolderGrant, ResolvesOnlyUsableFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    QFile file(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QFile::link(home, dir.filePath(QStringLiteral("link"))));

    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<QString> expected;
    };
    // A link resolves to its own path, not to its target's. The bytes 0xff and 0xfe never occur in
    // UTF-8, and the explicit length 2 keeps the NUL and the `x` behind it in the array.
    const std::vector<Case> cases = {
        { "a folder", home.toUtf8(), home },
        { "a link to a folder", dir.filePath(QStringLiteral("link")).toUtf8(), dir.filePath(QStringLiteral("link")) },
        { "nothing stored", QByteArray(), std::nullopt },
        { "a deleted folder", dir.filePath(QStringLiteral("gone")).toUtf8(), std::nullopt },
        { "a file", dir.filePath(QStringLiteral("file")).toUtf8(), std::nullopt },
        { "a relative path", QByteArrayLiteral("home"), std::nullopt },
        { "damaged bytes", home.toUtf8() + QByteArray("\xff\xfe"), std::nullopt },
        { "an embedded NUL", home.toUtf8() + QByteArray("\0x", 2), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HomeFolderGrant::resolve(c.bytes), c.expected);
    }
}

TEST(HomeFolderGrant, CreateStoresTheCleanAbsolutePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // `sub` is never made, so the system could not follow this path as written; it has to be
    // cleaned as text before the folder is looked for.
    const QString messy = dir.path() + QStringLiteral("/./sub/..//");
    EXPECT_EQ(HomeFolderGrant::create(messy), QDir::cleanPath(dir.path()).toUtf8());
    EXPECT_EQ(HomeFolderGrant::create(dir.filePath(QStringLiteral("missing"))), std::nullopt);
    EXPECT_EQ(HomeFolderGrant::create(QString()), std::nullopt);
}

// The block ends the first Preferences before the second opens the file, so the folder can come
// only from what was stored. The non-ASCII name shows that its UTF-8 bytes survive the settings
// format.
TEST(HomeFolderGrant, SurvivesARestartOfThePreferences)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("prefs.conf"));
    const QString folder = dir.filePath(QStringLiteral("Ünïcode home"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        Preferences preferences(path);
        // Dereferencing the result is valid because the folder was made above; for a missing one
        // `create` gives nullopt.
        preferences.setHomeFolder(*HomeFolderGrant::create(folder));
    }
    Preferences reopened(path);
    EXPECT_EQ(reopened.homeFolder(), folder.toUtf8());
    EXPECT_EQ(HomeFolderGrant::resolve(reopened.homeFolder()), folder);
}
