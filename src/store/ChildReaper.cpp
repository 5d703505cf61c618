// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ChildReaper.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tokavane
{

// Ends adopted children on a worker thread, so callers need not sit through the grace period.
// adopt() sends SIGTERM, stamps a deadline and queues the child; run() kills and reaps those that
// have exited or are overdue, then sleeps in poll. m_mutex guards the queue, the stop flag and the
// start of the worker, and the worker releases it while it kills or polls. As the worker may be
// asleep in poll or on the condition variable, a change to the queue or the stop flag is followed
// by both wake() and notify_all().
ChildReaper::ChildReaper(std::chrono::milliseconds grace)
    : m_grace(std::max(grace, std::chrono::milliseconds(0)))
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

ChildReaper::~ChildReaper()
{
    std::vector<Entry> left;
    {
        // Taking the whole queue under the lock leaves the worker nothing to share with this
        // thread. Children it had already moved to its own list are killed by it before the join
        // returns.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        left.swap(m_entries);
    }
    wake();
    m_changed.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    for (Entry &entry : left)
        entry.child.kill();
    // Closed only after the join, because the worker polls and reads this descriptor until it
    // returns.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void ChildReaper::adopt(ChildProcess child)
{
    if (!child.isRunning())
        return;
    child.terminate();
    // The grace counts from the SIGTERM just sent: at clock 50000 with a grace of 2000 the
    // deadline is 52000.
    Entry entry{ std::move(child), bootTimeMs() + m_grace.count() };
    {
        std::lock_guard lock(m_mutex);
        // The worker starts with the first adoption. Holding the lock keeps two callers from both
        // starting one, and the new thread waits in run() until the entry is queued.
        if (!m_worker.joinable()) {
            try {
                m_worker = std::thread([this] { run(); });
            } catch (const std::system_error &) {
                // No thread to wait on: end this one here, without its grace.
                entry.child.kill();
                return;
            }
        }
        m_entries.push_back(std::move(entry));
    }
    wake();
    m_changed.notify_all();
}

std::size_t ChildReaper::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void ChildReaper::wake()
{
    // The eventfd keeps its count until read, so a wake sent just before the worker enters poll
    // still ends that poll. Without a descriptor the worker's short timeout takes its place.
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void ChildReaper::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_entries.empty(); });
        if (m_stopping)
            return; // the destructor kills what is left

        // Those that have exited or used up their grace go; a killed child is reaped without the lock held.
        const std::int64_t now = bootTimeMs();
        std::vector<Entry> done;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->deadlineMs <= now || it->child.hasExited()) {
                done.push_back(std::move(*it));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        if (!done.empty()) {
            lock.unlock();
            for (Entry &entry : done)
                entry.child.kill();
            lock.lock();
            m_changed.notify_all();
            // Start over, since the queue may have changed or emptied while unlocked, and front()
            // below needs an entry.
            continue;
        }

        // Sleep until a child exits, a new one arrives, the destructor calls or the nearest grace ends.
        std::vector<pollfd> fds;
        std::int64_t nearest = m_entries.front().deadlineMs;
        bool everyChildPolled = true;
        for (const Entry &entry : m_entries) {
            nearest = std::min(nearest, entry.deadlineMs);
            // These descriptors are polled without the lock. Queued children are ended only by
            // this thread, or by the destructor after joining it.
            if (entry.child.exitDescriptor() >= 0)
                fds.push_back({ entry.child.exitDescriptor(), POLLIN, 0 });
            else
                everyChildPolled = false;
        }
        if (m_wakeFd >= 0)
            fds.push_back({ m_wakeFd, POLLIN, 0 });
        else
            everyChildPolled = false;
        // With 100 ms left this waits 100, with 1000 left it waits 250, and at most 10 when
        // something cannot be polled. The cap makes the deadline be compared with the boot-time
        // clock again after a suspend.
        std::int64_t timeout = std::clamp<std::int64_t>(nearest - now, 0, 250);
        if (!everyChildPolled)
            timeout = std::min<std::int64_t>(timeout, 10);
        lock.unlock();
        ::poll(fds.data(), nfds_t(fds.size()), int(timeout));
        if (m_wakeFd >= 0) {
            std::uint64_t count = 0;
            // Reading resets the count to zero; otherwise every later poll would return at once.
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        lock.lock();
    }
}

} // namespace tokavane
