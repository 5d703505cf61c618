// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tokavane
{

/// The environment values that move the tools' log folders. An absent value is an unset variable; an empty one
/// counts as unset too, as the tools treat it.
struct LogEnvironment {
    std::optional<std::string> claudeConfigDir; ///< CLAUDE_CONFIG_DIR: one folder, or several separated by commas
    std::optional<std::string> codexHome; ///< CODEX_HOME

    friend bool operator==(const LogEnvironment &, const LogEnvironment &) = default;
};

/// Claude Code's configuration folders, in order: each folder named by CLAUDE_CONFIG_DIR, or, when it is unset,
/// `home`/.claude and `home`/.config/claude (just `home` when it is itself such a folder). Never empty; pure.
std::vector<std::filesystem::path> claudeConfigFolders(
    const std::filesystem::path &home, const LogEnvironment &environment);

/// The folders below which `provider`'s tool writes its JSON Lines logs, in a fixed order and without repeats.
/// Claude: `projects/` below each folder named by CLAUDE_CONFIG_DIR, or, when it is unset, below `home`/.claude and
/// `home`/.config/claude (older versions wrote there). Codex: `sessions/` and `archived_sessions/` below CODEX_HOME,
/// or below `home`/.codex when it is unset. Where `home` is itself such a folder (a user chose ~/.claude,
/// ~/.config/claude or ~/.codex rather than the home folder), the service's logs are read below it. A folder named by a
/// variable may start with "~/" (the home folder); a relative one is taken below `home`. `extraFolders`, added by the
/// user, are log folders read as they stand. Pure: nothing is looked up on disk, so a folder listed here may not exist.
std::vector<std::filesystem::path> logRoots(Provider provider, const std::filesystem::path &home,
    const LogEnvironment &environment, const std::vector<std::filesystem::path> &extraFolders = {});

/// LogEnvironment from this process's own environment.
LogEnvironment processLogEnvironment();

} // namespace tokavane
