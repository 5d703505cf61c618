// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{

/// Runs a command line of the user's own, as a shell runs it, within bounds.
namespace UserCommand
{

    /// What the command printed, and how it ended.
    struct Outcome {
        std::string output; ///< its standard output, at most the bound given
        bool started = false;
        bool timedOut = false; ///< it was stopped, with everything it started, at the deadline
        bool truncated = false; ///< it printed more than the bound; the rest was not read
    };

    /// Runs `command` through /bin/sh -c in a process group of its own, with `input` on its standard input and
    /// standard error passed through. Waits until the shell has ended and its output is read, or `timeout`; at the
    /// deadline the whole group is killed. `environment` entries ("NAME=value") are added to this process's.
    /// Never throws; a command that cannot be started gives an Outcome without `started`.
    Outcome run(const std::string &command, std::string_view input, std::chrono::milliseconds timeout,
        std::size_t maxOutput, std::vector<std::string> extraEnvironment = {});

} // namespace UserCommand

} // namespace tokavane
