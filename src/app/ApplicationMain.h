// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace tokavane
{

class TrayApplication;
struct TrayApplicationOptions;

/// What an executable built around the tray application adds to it; the shipped program adds nothing.
struct ApplicationExtensions {
    /// Called on the delegate's options before the delegate is made.
    std::function<void(TrayApplicationOptions &)> adjustOptions;
    /// Called once the delegate exists, before its launch sequence.
    std::function<void(TrayApplication &)> delegateMade;
};

/// The whole program: the command line, the report command, the single-instance check and the tray application.
/// Returns the process's exit status.
int applicationMain(int argc, char *argv[], const ApplicationExtensions &extensions = {});

} // namespace tokavane
