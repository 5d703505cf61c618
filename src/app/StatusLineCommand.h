// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ClaudeLimits.h"
#include "core/Instant.h"
#include "sources/StatusLineInput.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tokavane
{

/// `tokavane statusline`, the command Claude Code runs after each answer: records the limits on its standard input
/// and prints one line. `--install` and `--uninstall` put it into Claude Code's settings and take it out. Makes its
/// own application object; returns the exit status.
int runStatusLineCommand(int argc, char *argv[]);

/// What the status line says about what came in.
struct StatusLineFigures {
    StatusLineInput::Status input = StatusLineInput::Status::complete;
    bool documentRead = false; ///< the input was a status-line document
    bool apiKeyAnswer = false; ///< it was an answer without rate_limits: this session's login has no such windows
    std::optional<ClaudeLimits> limits; ///< the record, with this document's figures in it
    std::optional<std::int64_t> tokensToday; ///< Claude's tokens today, from the usage index
};

/// The line: "5h 41% · resets 18:30 · week 62% · today 1.2M". A window is shown only while it runs at `now`:
/// neither one whose reset has passed, nor figures older than the window, nor a reset further off than the window
/// is long (a reset years away). Bad input gets a short line of its own.
QString statusLineText(const StatusLineFigures &figures, Instant now);

} // namespace tokavane
