// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Autostart_xdg.h"
#include "platform/SystemAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tokavane;

namespace
{

// A file that cannot be opened reads as empty bytes, just like an empty one, so a missing entry
// shows up as a failed comparison in the calling test.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first, since opening a QFile does not create them. Opening for writing
// truncates an existing file, and a short write counts as failure.
bool write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Sets an environment variable for one scope and puts the former state back at its end. The name
// is kept as a pointer, not copied, so it must outlive the object; a string literal does.
struct ScopedEnv {
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_saved(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // A null value means the variable was not set at all, while an empty one was set to
        // nothing. Testing for empty instead would turn the second state into the first.
        if (m_saved.isNull())
            qunsetenv(m_name);
        else
            qputenv(m_name, m_saved);
    }
    const char *m_name;
    QByteArray m_saved;
};

TEST(XdgAutostart, RegistersAndRemovesTheAutostartEntryUnderXdgConfigHome)
{
    QTemporaryDir config;
    // Set before the item is created, so that the test works in the temporary folder and not in
    // the user's own autostart folder. Declared after `config`, it is undone before that folder is
    // deleted.
    ScopedEnv env("XDG_CONFIG_HOME", config.path().toUtf8());
    auto item = createSystemAutostart();
    // Spelled out rather than asked of the item, so a change of folder or file name fails here.
    const QString entry = config.filePath(QStringLiteral("autostart/io.github.tokavane.Tokavane.desktop"));

    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(item->unregisterItem()) << "removing what is not there succeeds";
    ASSERT_TRUE(item->registerItem());
    EXPECT_TRUE(item->isEnabled());
    const QByteArray text = read(entry);
    const QByteArray program = QCoreApplication::applicationFilePath().toUtf8();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // Whole lines are compared. A substring search for an Exec key would also be met by the end of
    // a TryExec key. The expected Exec value has quotes but no escapes, so the test binary's own
    // path must not need any.
    for (const QByteArray &line :
        { QByteArray("Type=Application"), QByteArray("Exec=\"" + program + "\""), QByteArray("TryExec=" + program),
            QByteArray("Icon=io.github.tokavane.Tokavane"), QByteArray("X-GNOME-Autostart-enabled=true") })
        EXPECT_TRUE(text.split('\n').contains(line)) << line.toStdString() << "\n" << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(entry + QLatin1String(".tmp"))) << "nothing left over from the atomic write";

    EXPECT_TRUE(item->registerItem()) << "registering twice rewrites the entry";
    ASSERT_TRUE(item->unregisterItem());
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(QFileInfo(config.filePath(QStringLiteral("autostart"))).isDir()) << "only our file is removed";
}

TEST(XdgAutostart, EnabledFollowsTheEntrysKeys)
{
    struct Case {
        const char *name;
        // A QByteArray and not a C string, because the last case holds a zero byte: built with its
        // length of 8, it keeps the six bytes from that zero on.
        QByteArray contents;
        bool enabled;
    };
    // An entry is enabled when its [Desktop Entry] group has a non-empty Exec and neither
    // Hidden=true nor X-GNOME-Autostart-enabled=false. A missing key does not disable it. The
    // command itself is not compared: "ours" runs x, not /usr/bin/tokavane, and still counts.
    for (const Case &c : {
             Case{ "ours", "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=true\n", true },
             Case{ "hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false },
             Case{ "hidden false", "[Desktop Entry]\nExec=x\nHidden=false\n", true },
             Case{ "disabled by GNOME", "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n", false },
             Case{ "spaces around =", "[Desktop Entry]\nHidden = true\n", false },
             Case{ "keys of another group", "[Desktop Entry]\nExec=x\n[Desktop Action x]\nHidden=true\n", true },
             Case{ "a comment", "[Desktop Entry]\nExec=x\n# Hidden=true\n", true },
             // Without a command nothing starts, so the entry is no login item: an empty file (a write cut short
             // on a full disk), an empty Exec, or one only in another group.
             Case{ "empty", "", false },
             Case{ "no Exec", "[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=true\n", false },
             Case{ "empty Exec", "[Desktop Entry]\nExec=\n", false },
             Case{ "Exec of another group", "[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=x\n", false },
             Case{ "binary junk", QByteArray("\xff\xfe\0\x01[\n=\n", 8), false },
         }) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        XdgAutostart item(dir.path(), QStringLiteral("/usr/bin/tokavane"));
        ASSERT_TRUE(write(item.entryPath(), c.contents));
        EXPECT_EQ(item.isEnabled(), c.enabled);
    }
    QTemporaryDir dir;
    XdgAutostart item(dir.path(), QStringLiteral("/usr/bin/tokavane"));
    ASSERT_TRUE(QDir().mkpath(item.entryPath()));
    EXPECT_FALSE(item.isEnabled()) << "a folder of that name is no entry";
}

TEST(XdgAutostart, ExecQuotesThePathSoNoCharacterChangesTheCommand)
{
    struct Case {
        const char *path;
        const char *exec; // as written in the file
    };
    // Two layers of escaping add up. Quoting puts a backslash before a double quote, backtick,
    // dollar sign or backslash, then the file's string escaping doubles every backslash. So $
    // becomes \\$, and a single backslash becomes two and then four. A percent sign is doubled to
    // keep %u from being read as a field code. Characters such as ; | > and ~ stay as they are
    // inside the quotes.
    for (const Case &c : {
             Case{ "/usr/bin/tokavane", R"("/usr/bin/tokavane")" },
             Case{ "/opt/My Apps/tokavane", R"("/opt/My Apps/tokavane")" },
             Case{ "/opt/100%/tokavane %u", R"("/opt/100%%/tokavane %%u")" },
             Case{ "/opt/$HOME/`id`/x", R"("/opt/\\$HOME/\\`id\\`/x")" },
             Case{ "/opt/a\"b", R"("/opt/a\\"b")" },
             Case{ "/opt/a\\b", R"("/opt/a\\\\b")" },
             Case{ "/opt/a;rm -rf ~|x>y", R"("/opt/a;rm -rf ~|x>y")" },
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(XdgAutostart::quotedExecArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.exec));
    }
}

TEST(XdgAutostart, UnusableProgramPathsAndFoldersFailWithoutAnEntry)
{
    // Relative paths are refused, and so are control characters: the newline in the third path
    // would otherwise begin a second Exec line in the entry. The refusal is an empty entryText,
    // and registerItem then leaves no file behind.
    for (const char *path : { "tokavane", "bin/tokavane", "/opt/a\nExec=evil", "/opt/a\rb", "/opt/a\tb" }) {
        SCOPED_TRACE(path);
        QTemporaryDir dir;
        XdgAutostart item(dir.path(), QString::fromUtf8(path));
        EXPECT_TRUE(XdgAutostart::entryText(QString::fromUtf8(path)).isEmpty());
        EXPECT_FALSE(item.registerItem());
        EXPECT_FALSE(QFileInfo::exists(item.entryPath()));
        EXPECT_FALSE(item.isEnabled());
    }
    // The autostart folder cannot be made: a file stands in its place.
    QTemporaryDir dir;
    ASSERT_TRUE(write(dir.filePath(QStringLiteral("autostart")), "x"));
    XdgAutostart blocked(dir.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/tokavane"));
    EXPECT_FALSE(blocked.registerItem());
    EXPECT_FALSE(blocked.isEnabled());
}

TEST(XdgAutostart, RegisteringReplacesAHiddenEntry)
{
    QTemporaryDir dir;
    XdgAutostart item(dir.path(), QStringLiteral("/usr/bin/tokavane"));
    ASSERT_TRUE(write(item.entryPath(), "[Desktop Entry]\nExec=/usr/bin/tokavane\nHidden=true\n"));
    // Shows that Hidden=true is in force beforehand, so the later change to enabled comes from
    // registerItem.
    ASSERT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.registerItem());
    EXPECT_TRUE(item.isEnabled());
    EXPECT_FALSE(read(item.entryPath()).contains("Hidden"));
}

} // namespace
