// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QVersionNumber>

#include <algorithm>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane::CodexLocations
{

namespace
{

    /// The bin folder of the highest node version nvm has installed ("v22.3.0" over "v20.11.1").
    std::optional<QString> newestNvmBin(const QString &home)
    {
        const QDir versions(home + QStringLiteral("/.nvm/versions/node"));
        std::optional<QVersionNumber> best;
        QString bestName;
        // A missing folder lists as empty, so a home without nvm ends in nullopt.
        for (const QString &name : versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (!name.startsWith(QLatin1Char('v')))
                continue;
            qsizetype suffix = 0;
            const QVersionNumber version = QVersionNumber::fromString(name.mid(1), &suffix);
            // The suffix index must reach the end of the text after the "v": "v22.3.0" parses 6 of
            // 6 characters and counts, while "v22.3.0-rc1" stops at 6 of 10 and is skipped.
            if (version.isNull() || suffix != name.size() - 1)
                continue;
            // Versions compare number by number, so v10.0.0 beats v9.0.0, which a text comparison
            // would reverse.
            if (!best || version > *best) {
                best = version;
                bestName = name;
            }
        }
        if (!best)
            return std::nullopt;
        return versions.filePath(bestName) + QStringLiteral("/bin");
    }

} // namespace

Places current(const QString &named)
{
    return Places{ QDir::homePath(), qgetenv("PATH"), named };
}

std::vector<std::string> fixed(const QString &home)
{
    return {
        home.toStdString() + "/.local/bin/codex",
        "/usr/local/bin/codex",
        "/home/linuxbrew/.linuxbrew/bin/codex",
        "/usr/bin/codex",
    };
}

std::vector<std::string> candidates(const Places &places)
{
    std::vector<std::string> out;
    // The first occurrence keeps its place, so a PATH entry of /usr/bin adds nothing after the
    // fixed list. Only the text is compared: a link and its target both stay.
    const auto add = [&out](std::string path) {
        if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end())
            out.push_back(std::move(path));
    };
    if (!places.named.isEmpty())
        add(places.named.toStdString());
    for (std::string &path : fixed(places.home))
        add(std::move(path));
    for (const QByteArray &entry : places.path.split(':')) {
        // This also drops empty entries, which a shell would take as the working folder.
        if (!entry.startsWith('/'))
            continue;
        QByteArray folder = entry;
        // "/usr/bin//" becomes "/usr/bin", so it matches the spelling already listed. A lone "/"
        // is kept, and gives "/codex" rather than "//codex".
        while (folder.size() > 1 && folder.endsWith('/'))
            folder.chop(1);
        add(folder.toStdString() + (folder == "/" ? "codex" : "/codex"));
    }
    const QString home = places.home;
    add(home.toStdString() + "/.npm-global/bin/codex");
    // Only the version folder is known to exist here; whether it holds a codex is left to
    // problemWith().
    if (const auto nvm = newestNvmBin(home))
        add(nvm->toStdString() + "/codex");
    add(home.toStdString() + "/.bun/bin/codex");
    add(home.toStdString() + "/.volta/bin/codex");
    add(home.toStdString() + "/.local/share/pnpm/codex");
    return out;
}

std::optional<QString> problemWith(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return QCoreApplication::translate("tokavane::CodexLocations", "Give the full path of the codex executable");
    const QByteArray native = QFile::encodeName(path);
    struct stat info {
    };
    // stat follows links, so a dangling link reports ENOENT and reads as "No such file". ENOTDIR
    // means that a parent in the path is not a folder.
    if (::stat(native.constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR
            ? QCoreApplication::translate("tokavane::CodexLocations", "No such file")
            : QCoreApplication::translate("tokavane::CodexLocations", "Cannot be read");
    // Must come before the access check, since a folder the user may enter passes X_OK too.
    if (!S_ISREG(info.st_mode))
        return QCoreApplication::translate("tokavane::CodexLocations", "Not a regular file");
    // access judges by the real user id, not the effective one.
    if (::access(native.constData(), X_OK) != 0)
        return QCoreApplication::translate("tokavane::CodexLocations", "Not executable");
    return std::nullopt;
}

} // namespace tokavane::CodexLocations
