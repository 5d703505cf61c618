// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LogRoots.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tokavane
{

/// Where Claude Code's settings and Tokavane's state live, and the program the status line runs.
struct StatusLineEnvironment {
    std::filesystem::path home;
    LogEnvironment log; ///< CLAUDE_CONFIG_DIR names the configuration folder
    std::optional<std::string> xdgStateHome;
    std::filesystem::path executable; ///< absolute
    /// From this process: HOME, its environment and its own executable.
    static StatusLineEnvironment fromProcess();
    /// The program that `link` (a /proc/<pid>/exe) names. When the file was replaced while the process ran (an
    /// upgrade), the link ends in " (deleted)" and the file now at that path is the one meant; empty when there is no
    /// file at the path at all.
    static std::filesystem::path executableBehind(const std::filesystem::path &link);
};

/// Puts `tokavane statusline` into Claude Code's settings.json as its status-line command, and takes it out again.
///
/// Only the top-level "statusLine" member is edited, as text: every other byte of the file stays as it was, and the
/// file keeps its mode and is replaced atomically. A file that is not strict JSON (comments, trailing commas), that
/// cannot be written, or is otherwise in the way is refused with a message and left untouched. A settings.json that
/// is a symbolic link is followed: the file it points to is edited and the link stays. A status line the user had is
/// kept, verbatim, in Tokavane's state folder; the installed command runs it and shows its line too, and uninstall()
/// puts it back exactly.
class ClaudeStatusLineSetup
{
public:
    enum class State {
        notInstalled,
        installedNoFigures, ///< installed, but no figures recorded yet
        installedWithFigures,
    };

    struct Result {
        bool ok = false;
        QString message; ///< one or two lines saying what was done, or why nothing was
    };

    explicit ClaudeStatusLineSetup(StatusLineEnvironment environment = StatusLineEnvironment::fromProcess());

    /// settings.json in the first folder of CLAUDE_CONFIG_DIR, else in ~/.claude.
    std::filesystem::path settingsFile() const;
    /// $XDG_STATE_HOME/tokavane/claude-statusline.json: what install() replaced.
    std::filesystem::path stateFile() const;

    /// Reads settings.json and the recorded limits; cheap enough for a settings page.
    State state() const;
    /// `userLineAfter`: the user's own status line is printed after Tokavane's rather than before.
    Result install(bool userLineAfter = false) const;
    Result uninstall() const;

    /// The user's own status-line command that install() replaced, for the status line to run; nothing when there
    /// was none.
    std::optional<std::string> userCommand() const;

    /// The command line installed: the executable quoted for a shell, then "statusline".
    static std::string commandFor(const std::filesystem::path &executable, bool userLineAfter);
    /// Whether `command` is one that commandFor() writes, for any executable; `userLineAfter` receives its option.
    static bool isOwnCommand(std::string_view command, bool *userLineAfter = nullptr);
    /// `value` quoted for a POSIX shell: in single quotes, each quote in it written as '\''.
    static std::string shellQuoted(std::string_view value);

    /// The option of the statusline command that puts the user's line after Tokavane's.
    static constexpr std::string_view userLineAfterOption = "--user-line-after";

private:
    StatusLineEnvironment m_environment;
};

} // namespace tokavane
