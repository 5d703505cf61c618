// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogRoots.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace tokavane
{

namespace
{

    // The result is a view into the caller's characters, so the string behind `s` must outlive it.
    // Text made only of blanks comes back empty, which both callers take as no value.
    std::string_view trimmed(std::string_view s)
    {
        const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
        while (!s.empty() && space(s.front()))
            s.remove_prefix(1);
        while (!s.empty() && space(s.back()))
            s.remove_suffix(1);
        return s;
    }

    std::filesystem::path resolved(std::string_view value, const std::filesystem::path &home)
    {
        if (value == "~")
            return home;
        // With `home` as /home/u, "~/logs" becomes /home/u/logs. Something like "~bob/logs"
        // matches neither tilde case and ends up as a relative path below `home`.
        if (value.starts_with("~/"))
            return home / std::filesystem::path(value.substr(2));
        const std::filesystem::path path(value);
        return path.is_absolute() ? path : home / path;
    }

    /// `folder` without a trailing separator.
    std::filesystem::path withoutSlash(const std::filesystem::path &folder)
    {
        // Normalizing keeps a trailing separator: "/a/b/" has an empty filename, so its parent
        // path "/a/b" is the folder meant.
        const std::filesystem::path normal = folder.lexically_normal();
        return normal.has_filename() ? normal : normal.parent_path();
    }

    /// Whether the chosen folder is one of Claude Code's own configuration folders rather than the home folder
    /// that holds it.
    bool isClaudeFolder(const std::filesystem::path &folder)
    {
        const std::filesystem::path path = withoutSlash(folder);
        // A folder named "claude" counts only directly below ".config"; /srv/claude is still
        // treated as a home folder.
        return path.filename() == ".claude"
            || (path.filename() == "claude" && path.parent_path().filename() == ".config");
    }

    std::optional<std::string> variable(const char *name)
    {
        const char *value = std::getenv(name);
        if (!value)
            return std::nullopt;
        // Copied at once, because a later change to the environment may invalidate the pointer
        // getenv() gave.
        return std::string(value);
    }

} // namespace

std::vector<std::filesystem::path> claudeConfigFolders(
    const std::filesystem::path &home, const LogEnvironment &environment)
{
    std::vector<std::filesystem::path> configs;
    if (environment.claudeConfigDir) {
        std::string_view list = *environment.claudeConfigDir;
        while (true) {
            const std::size_t comma = list.find(',');
            const std::string_view item = trimmed(list.substr(0, comma));
            // Blank items are dropped, so "a,,b" names two folders and " , " none, which leads to
            // the defaults below as if the variable were unset.
            if (!item.empty())
                configs.push_back(resolved(item, home));
            // Must come before the prefix is removed: npos + 1 wraps to 0, and the loop would read
            // the last item forever.
            if (comma == std::string_view::npos)
                break;
            list.remove_prefix(comma + 1);
        }
    }
    if (configs.empty() && isClaudeFolder(home)) {
        configs.push_back(home);
    } else if (configs.empty()) {
        configs.push_back(home / ".claude");
        configs.push_back(home / ".config" / "claude");
    }
    return configs;
}

std::vector<std::filesystem::path> logRoots(Provider provider, const std::filesystem::path &home,
    const LogEnvironment &environment, const std::vector<std::filesystem::path> &extraFolders)
{
    std::vector<std::filesystem::path> roots;
    const auto add = [&roots](std::filesystem::path path) {
        path = path.lexically_normal();
        // "a/b/" and "a/b" are one folder.
        if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
            path = path.parent_path();
        // A linear search rather than a sort or a set, so the order of first appearance is kept.
        if (std::find(roots.begin(), roots.end(), path) == roots.end())
            roots.push_back(std::move(path));
    };

    if (provider == Provider::claude) {
        for (const std::filesystem::path &config : claudeConfigFolders(home, environment))
            add(config / "projects");
    } else {
        std::filesystem::path codexHome = withoutSlash(home).filename() == ".codex" ? home : home / ".codex";
        if (environment.codexHome) {
            const std::string_view value = trimmed(*environment.codexHome);
            // A blank value leaves the default chosen above in place.
            if (!value.empty())
                codexHome = resolved(value, home);
        }
        add(codexHome / "sessions");
        add(codexHome / "archived_sessions");
    }
    for (const std::filesystem::path &extra : extraFolders) {
        // An empty entry would otherwise stand for `home` itself. Unlike the variables, these
        // paths get no tilde expansion: "~/x" is a folder literally named "~" below `home`.
        if (!extra.empty())
            add(extra.is_absolute() ? extra : home / extra);
    }
    return roots;
}

LogEnvironment processLogEnvironment()
{
    return LogEnvironment{ variable("CLAUDE_CONFIG_DIR"), variable("CODEX_HOME") };
}

} // namespace tokavane
