// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

/// Where the `codex` executable is looked for. A desktop session started at login often has a shorter PATH than
/// the user's shell, so the places the usual installers use are looked at as well.
namespace tokavane::CodexLocations
{

/// What the search depends on, given explicitly so that tests need neither the real home nor the real PATH.
struct Places {
    QString home;
    /// The value of PATH; only its absolute entries count, so the working folder can never supply the program.
    QByteArray path;
    /// The executable the user named by hand; tried first. Empty when none.
    QString named;
};

/// The places of this process: its home folder (QDir::homePath()), its PATH and `named`.
Places current(const QString &named);

/// The fixed candidates: ~/.local/bin/codex, /usr/local/bin/codex, /home/linuxbrew/.linuxbrew/bin/codex,
/// /usr/bin/codex.
std::vector<std::string> fixed(const QString &home);

/// Every candidate, in order and without repeats: the named executable, the fixed candidates, "codex" in each
/// absolute PATH entry, then ~/.npm-global/bin, the newest ~/.nvm/versions/node/*/bin, ~/.bun/bin, ~/.volta/bin
/// and ~/.local/share/pnpm. Lists one folder (nvm's); call it off the main thread.
std::vector<std::string> candidates(const Places &places);

/// Why `path` cannot be the codex executable (it must be an absolute path naming a regular file, a link counting
/// by its target, that the user may execute); nothing when it can. Reads the file system.
std::optional<QString> problemWith(const QString &path);

} // namespace tokavane::CodexLocations
