// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexLocations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace tokavane;

namespace
{

// Makes the missing parent folders first, because opening a file does not create them, and sets
// the permissions last, so that the content can be written even when the final mode has no write
// bit. A failed assertion leaves only this helper, not the calling test.
void makeFile(const QString &path, QFileDevice::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n");
    f.close();
    f.setPermissions(permissions);
}

} // namespace

TEST(CodexLocations, LooksInTheFixedPlacesThenPathThenThePerUserPlaces)
{
    const QTemporaryDir dir;
    const QString home = dir.path();
    // Versions must be compared as numbers: v20.11.1 beats v9.11.2, although it sorts lower as
    // text. 20.99.0 and v21.0.0-rc1 would both win if their forms were accepted, so a looser
    // parser fails the test.
    for (const char *version : { "v9.11.2", "v20.11.1", "v18.19.0", "vnext", "20.99.0", "v21.0.0-rc1" })
        QDir().mkpath(home + QStringLiteral("/.nvm/versions/node/") + QLatin1String(version) + QStringLiteral("/bin"));
    const std::string h = home.toStdString();
    const std::vector<std::string> fixed
        = { h + "/.local/bin/codex", "/usr/local/bin/codex", "/home/linuxbrew/.linuxbrew/bin/codex", "/usr/bin/codex" };
    EXPECT_EQ(CodexLocations::fixed(home), fixed);

    struct Case {
        const char *name;
        QByteArray path;
        QString named;
        std::vector<std::string> middle; // between the fixed candidates and the per-user places
    };
    // In the long PATH, "bin", ".", the empty entry and "~/x" are not absolute and drop out.
    // "/usr/bin" repeats a fixed candidate, "/opt/a/bin/" repeats the first entry once its slash
    // is gone, and "//" shrinks to the root, which gives "/codex".
    const std::vector<Case> cases = {
        { "no PATH", {}, {}, {} },
        { "absolute entries only, each once, trailing slashes dropped",
            "/opt/a/bin:bin:.:/usr/bin:/opt/a/bin/:://:~/x:/opt/b", {},
            { "/opt/a/bin/codex", "/codex", "/opt/b/codex" } },
        { "the named executable comes first", "/opt/a/bin", QStringLiteral("/srv/tools/my-codex"),
            { "/opt/a/bin/codex" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> expected;
        // A named executable goes before even the fixed places, and it adds to the list instead of
        // replacing it.
        if (!c.named.isEmpty())
            expected.push_back(c.named.toStdString());
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        // nvm: the highest version, v21.0.0-rc1 and names without a "v" left out.
        for (const char *tail : { "/.npm-global/bin/codex", "/.nvm/versions/node/v20.11.1/bin/codex", "/.bun/bin/codex",
                 "/.volta/bin/codex", "/.local/share/pnpm/codex" })
            expected.push_back(h + tail);
        EXPECT_EQ(CodexLocations::candidates({ home, c.path, c.named }), expected);
    }

    // Without nvm there is no nvm candidate.
    const QTemporaryDir bare;
    const auto none = CodexLocations::candidates({ bare.path(), {}, {} });
    EXPECT_EQ(
        std::count_if(none.begin(), none.end(), [](const std::string &p) { return p.find(".nvm") != p.npos; }), 0);
}

// The check returns nothing for a usable path and otherwise the text of the problem.
TEST(CodexLocations, AHandNamedExecutableMustBeAnExecutableRegularFile)
{
    const QTemporaryDir dir;
    const QString executable = dir.filePath(QStringLiteral("codex"));
    makeFile(executable, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString plain = dir.filePath(QStringLiteral("plain"));
    makeFile(plain, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(executable, link));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    // The fifo carries execute bits, so only the check of the file type can reject it; a test of
    // the permissions alone would let it pass.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0700), 0);

    struct Case {
        QString path;
        std::optional<QString> expected;
    };
    // Links are judged by their target, so the good link passes and the dangling one counts as
    // missing. The path below the executable runs through a regular file, which the system reports
    // differently from a missing name, yet the answer must be the same.
    const std::vector<Case> cases = {
        { executable, std::nullopt },
        { link, std::nullopt },
        { QString(), QStringLiteral("Give the full path of the codex executable") },
        { QStringLiteral("bin/codex"), QStringLiteral("Give the full path of the codex executable") },
        { dir.filePath(QStringLiteral("missing")), QStringLiteral("No such file") },
        { dangling, QStringLiteral("No such file") },
        { executable + QStringLiteral("/below"), QStringLiteral("No such file") },
        { dir.path(), QStringLiteral("Not a regular file") },
        { fifo, QStringLiteral("Not a regular file") },
        { plain, QStringLiteral("Not executable") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(CodexLocations::problemWith(c.path), c.expected);
    }
}
