// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>

/// Runs loads on threads of their own that nobody joins, so a load stuck in the kernel (a read on a stale network
/// mount, say) can be abandoned: it holds up neither the other loads, nor a later refresh, nor the end of the
/// process. The program asks at its end whether any load is still running and then leaves without the usual
/// clean-up, which would otherwise run while such a thread still uses the process's state.
namespace tokavane::BackgroundLoads
{

/// Starts `job` on a new detached thread. Everything `job` captured is destroyed on that thread before it counts
/// as finished. False when no thread could be made; `job` then never runs.
bool start(std::function<void()> job);

/// How many started jobs have not finished yet.
int running();

/// Blocks the caller until no job runs or `timeout` has passed; true when none runs.
bool waitForNone(std::chrono::milliseconds timeout);

} // namespace tokavane::BackgroundLoads
