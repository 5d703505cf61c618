// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/ChildProcess.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace tokavane
{

/// Ends children so that nobody waits through their grace period: a fetch hands its child over the moment its answer
/// (or its deadline) is there, and the answer is not held back by a child that ignores SIGTERM. adopt() sends the
/// SIGTERM at once; a worker thread kills and reaps each child when it has exited or its grace is over. Destroying
/// the reaper kills and reaps at once every child still in its grace, then joins the worker: nothing is left behind.
class ChildReaper
{
public:
    explicit ChildReaper(std::chrono::milliseconds grace = ChildProcess::defaultGrace);
    ~ChildReaper();
    ChildReaper(const ChildReaper &) = delete;
    ChildReaper &operator=(const ChildReaper &) = delete;

    void adopt(ChildProcess child);
    /// Children adopted and not reaped yet.
    std::size_t pending() const;

private:
    struct Entry {
        ChildProcess child;
        std::int64_t deadlineMs = 0;
    };

    void run();
    void wake();

    const std::chrono::milliseconds m_grace;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Entry> m_entries;
    bool m_stopping = false;
    int m_wakeFd = -1;
    std::thread m_worker;
};

} // namespace tokavane
