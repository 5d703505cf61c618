// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tokavane
{

/// Milliseconds on the boot-time clock, which keeps counting through suspend.
std::int64_t bootTimeMs();

/// A child process in a process group of its own, its standard input and output on pipes (our ends non-blocking
/// and close-on-exec) and its standard error on the null device. What gets ended is the group, so whatever the
/// child started ends with it: SIGTERM to every member, then, once the child has exited or the grace period is
/// over, SIGKILL to whatever is left, and the child is reaped. The child stays unreaped until that SIGKILL, so its
/// pid, and with it the group id, cannot pass to another process in between.
class ChildProcess
{
public:
    static constexpr std::chrono::milliseconds defaultGrace{ 2000 };

    /// Starts `program` with `arguments` after argv[0], environment and working folder inherited. When it cannot
    /// be started the result is not running and error() says why.
    static ChildProcess start(const std::string &program, const std::vector<std::string> &arguments);

    ChildProcess() = default;
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    /// Ends the group as end() does.
    ~ChildProcess();

    bool isRunning() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    const std::string &error() const { return m_error; }
    /// Our end of the child's standard input; -1 once closed.
    int input() const { return m_input; }
    /// Our end of the child's standard output; -1 once closed.
    int output() const { return m_output; }
    void closeInput();

    /// Closes both pipes and sends SIGTERM to the group, once; returns at once.
    void terminate();
    /// True once the child itself has exited (it is not reaped by this). Never blocks.
    bool hasExited() const;
    /// A descriptor that becomes readable when the child exits, or -1 where the kernel offers none.
    int exitDescriptor() const { return m_pidfd; }
    /// SIGKILL to whatever is left of the group, then reaps the child. Blocks only while the kernel ends it.
    void kill();
    /// terminate(), then waits at most `grace` for the child to exit, then kill(). Blocks the calling thread.
    void end(std::chrono::milliseconds grace = defaultGrace);

private:
    void reset();

    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    int m_pidfd = -1;
    bool m_terminated = false;
    std::string m_error;
};

} // namespace tokavane
