// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFile>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tokavane::test
{

/// A deadline for code that must never open the FIFO at `path`: once `deadline` passes, it plays the writer, so
/// that a reader stuck opening the FIFO gets its end of file and the test can fail instead of hanging.
class FifoWatchdog
{
public:
    FifoWatchdog(const QString &path, std::chrono::milliseconds deadline)
        : m_path(QFile::encodeName(path))
        , m_thread([this, deadline] { watch(deadline); })
    {
    }
    ~FifoWatchdog()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    FifoWatchdog(const FifoWatchdog &) = delete;
    FifoWatchdog &operator=(const FifoWatchdog &) = delete;

    /// Whether it had to release a reader.
    bool fired() const { return m_fired; }

private:
    void watch(std::chrono::milliseconds deadline)
    {
        std::unique_lock lock(m_mutex);
        if (m_wake.wait_for(lock, deadline, [this] { return m_stop; }))
            return;
        // A non-blocking open for writing succeeds only while someone has the FIFO open for reading.
        while (!m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stop; })) {
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                m_fired = true;
                ::close(fd);
            }
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_fired{ false };
    std::thread m_thread;
};

} // namespace tokavane::test
