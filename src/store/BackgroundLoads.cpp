// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/BackgroundLoads.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tokavane::BackgroundLoads
{

namespace
{

    // Never destroyed: a stuck thread may still finish while the process is on its way out.
    struct Registry {
        std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
    };

    Registry &registry()
    {
        static Registry *instance = new Registry;
        return *instance;
    }

    void finished()
    {
        Registry &r = registry();
        const std::lock_guard lock(r.mutex);
        if (--r.running == 0)
            r.idle.notify_all();
    }

} // namespace

bool start(std::function<void()> job)
{
    Registry &r = registry();
    {
        const std::lock_guard lock(r.mutex);
        ++r.running;
    }
    auto held = std::make_unique<std::function<void()>>(std::move(job));
    try {
        std::thread([held = std::move(held)]() mutable {
            {
                // Run and destroy the job here, so nothing it owns outlives the count below.
                const std::unique_ptr<std::function<void()>> owned = std::move(held);
                (*owned)();
            }
            finished();
        }).detach();
    } catch (const std::system_error &) {
        finished();
        return false;
    }
    return true;
}

int running()
{
    Registry &r = registry();
    const std::lock_guard lock(r.mutex);
    return r.running;
}

bool waitForNone(std::chrono::milliseconds timeout)
{
    Registry &r = registry();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, timeout, [&r] { return r.running == 0; });
}

} // namespace tokavane::BackgroundLoads
