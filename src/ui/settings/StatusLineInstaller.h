// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>

namespace tokavane
{

/// Puts Tokavane's command into Claude Code's status line (keeping the user's own command, which it runs too), takes
/// it out again, and says which is the case. Claude Code hands that command the account's 5-hour and weekly figures
/// after each answer.
class StatusLineInstaller
{
public:
    enum class State : std::uint8_t {
        notInstalled,
        installedNoFigures, ///< installed, but no figures have been recorded yet
        installed, ///< installed, with recorded figures
    };

    struct Status {
        State state = State::notInstalled;
        /// Why the settings could not be read (not valid JSON, unreadable); empty when they could.
        QString problem;
    };

    /// What install() or uninstall() did, in words, or why it changed nothing.
    struct Outcome {
        bool done = false;
        QString message;
    };

    virtual ~StatusLineInstaller() = default;
    virtual Status status() const = 0;
    virtual Outcome install() = 0;
    virtual Outcome uninstall() = 0;
};

} // namespace tokavane
