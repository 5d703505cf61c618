// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogRoots.h"

#include <gtest/gtest.h>

using namespace tokavane;
using Paths = std::vector<std::filesystem::path>;

// Checks which log folders are derived from a provider, a home folder, the environment settings
// and extra folders. Each table row is one call of logRoots, and its result must match the
// expected list in content and order. The first test varies settings and extra folders under one
// fixed home; the second varies the folder passed as home.
TEST(LogRoots, FoldersPerServiceAndEnvironment)
{
    const std::filesystem::path home = "/home/u";
    struct Row {
        const char *what;
        Provider provider;
        // Claude's setting comes first and Codex's second; nullopt means unset, which the rows
        // keep apart from set but empty, though both lead to the default folders.
        LogEnvironment environment;
        Paths extra;
        Paths expected;
    };
    // The list " /a , ~/b,,/a/" shows the steps together: spaces are trimmed, ~ becomes /home/u,
    // the empty item is dropped and /a/ counts as a repeat of /a, which leaves two folders, each
    // with projects appended. Extra folders get nothing appended, but a relative one such as "rel"
    // is still placed below home.
    const Row rows[] = {
        { "Claude, nothing set", Provider::claude, {}, {},
            { "/home/u/.claude/projects", "/home/u/.config/claude/projects" } },
        { "Claude, one folder named", Provider::claude, { "/cfg/claude", std::nullopt }, {},
            { "/cfg/claude/projects" } },
        { "Claude, a list with spaces, a repeat, an empty item and ~", Provider::claude,
            { " /a , ~/b,,/a/", std::nullopt }, {}, { "/a/projects", "/home/u/b/projects" } },
        { "Claude, set but empty", Provider::claude, { "", std::nullopt }, {},
            { "/home/u/.claude/projects", "/home/u/.config/claude/projects" } },
        { "Claude, only commas", Provider::claude, { ",,", std::nullopt }, {},
            { "/home/u/.claude/projects", "/home/u/.config/claude/projects" } },
        { "Claude, a relative folder is below home", Provider::claude, { ".config/claude", std::nullopt }, {},
            { "/home/u/.config/claude/projects" } },
        { "Codex, nothing set", Provider::codex, {}, {},
            { "/home/u/.codex/sessions", "/home/u/.codex/archived_sessions" } },
        { "Codex, CODEX_HOME", Provider::codex, { "/ignored", "/opt/codex/" }, {},
            { "/opt/codex/sessions", "/opt/codex/archived_sessions" } },
        { "Codex, CODEX_HOME empty", Provider::codex, { std::nullopt, "" }, {},
            { "/home/u/.codex/sessions", "/home/u/.codex/archived_sessions" } },
        { "extra folders follow, read as they stand, without repeats", Provider::codex, {},
            { "/mnt/logs", "/home/u/.codex/sessions", "rel" },
            { "/home/u/.codex/sessions", "/home/u/.codex/archived_sessions", "/mnt/logs", "/home/u/rel" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The order matters here: default or configured folders come first, and an extra folder
        // that repeats one of them adds no second entry.
        EXPECT_EQ(logRoots(row.provider, home, row.environment, row.extra), row.expected);
    }
}

// A user asked for the home folder may choose the tool's own folder instead; its logs are read all the same.
TEST(LogRoots, AToolsOwnFolderChosenInPlaceOfHome)
{
    struct Row {
        std::filesystem::path chosen;
        Provider provider;
        LogEnvironment environment;
        Paths expected;
    };
    // An ordinary home yields two Claude folders, but a chosen .claude or .config/claude yields
    // just its own projects folder, with or without a trailing slash.
    const Row rows[] = {
        { "/home/u/.claude", Provider::claude, {}, { "/home/u/.claude/projects" } },
        { "/home/u/.claude/", Provider::claude, {}, { "/home/u/.claude/projects" } },
        { "/home/u/.config/claude", Provider::claude, {}, { "/home/u/.config/claude/projects" } },
        { "/home/u/.codex", Provider::codex, {}, { "/home/u/.codex/sessions", "/home/u/.codex/archived_sessions" } },
        // The other tool's folder is not looked for inside it; the variables still win.
        { "/home/u/.claude", Provider::codex, {},
            { "/home/u/.claude/.codex/sessions", "/home/u/.claude/.codex/archived_sessions" } },
        { "/home/u/.claude", Provider::claude, { "/cfg", std::nullopt }, { "/cfg/projects" } },
        { "/home/u/.codex", Provider::codex, { std::nullopt, "/opt/codex" },
            { "/opt/codex/sessions", "/opt/codex/archived_sessions" } },
        // A folder that only ends in the same letters is an ordinary home.
        { "/home/my.claude", Provider::claude, {},
            { "/home/my.claude/.claude/projects", "/home/my.claude/.config/claude/projects" } },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.chosen.native());
        // The chosen folder is passed where home is expected, so logRoots has to recognise a
        // tool's folder from the path itself.
        EXPECT_EQ(logRoots(row.provider, row.chosen, row.environment), row.expected);
    }
}
