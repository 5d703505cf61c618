// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

/// How the program ends when a load may be stuck in the kernel. Such a thread cannot be stopped, not even by
/// SIGKILL, and the kernel keeps the process, with every descriptor it holds, until the read returns.
namespace tokavane::ProcessEnd
{

/// Called when the event loop has ended. Gives running loads `grace` to finish; when one is still running
/// afterwards, closes every descriptor but the standard three (so the display connection goes, and with the
/// session-bus connection the bus releases the single-instance name for a new start) and leaves at once with
/// `status`, without the clean-up a stuck thread would race. Returns only when no load runs.
void leaveIfLoadsHang(int status, std::chrono::milliseconds grace = std::chrono::milliseconds(500));

/// How long a child told to stop by runSupervised() has to end before it is killed.
inline constexpr std::chrono::milliseconds stopGrace{ 500 };

/// Runs `body` in a child process and waits for it. SIGTERM, SIGINT and SIGHUP are passed on to the child, which has
/// stopGrace to end before it is killed (SIGKILL), and then end this process by the same signal, even while the
/// child is stuck in a read; otherwise the child's exit status (or its fatal signal) is this process's. The child
/// never outlives this process: it is killed when this process ends, however it ends. Without a child process, runs
/// `body` here. Call before any thread is made.
int runSupervised(const std::function<int()> &body);

} // namespace tokavane::ProcessEnd
