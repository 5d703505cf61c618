// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/ChildProcess.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program with pipes on its standard input and output and ends it together with its owner.
// start() returns an object that holds either a pid and non-blocking pipe ends or an error text.
// Ending goes in a fixed order: terminate() closes the pipes and sends SIGTERM to the child's
// group, end() waits out the grace period, and kill() sends SIGKILL and reaps. Until then the
// child is left unreaped, because its zombie reserves the pid that the signals are aimed at.
extern char **environ;

namespace tokavane
{

// This clock also runs during suspend and ignores changes of the wall clock, so a deadline built
// on it does not move. 2 s and 500000000 ns give 2500.
std::int64_t bootTimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace
{

    std::string systemMessage(const char *what, int error)
    {
        return std::string(what) + ": " + std::system_category().message(error);
    }

    void closeFd(int &fd)
    {
        if (fd >= 0)
            ::close(fd); // a failed close leaves nothing to retry on Linux
        // Makes a second call do nothing; the number may by then belong to a file another thread
        // opened.
        fd = -1;
    }

    /// A close-on-exec pipe whose two ends are above the standard descriptors, so the child's dup2 onto 0
    /// and 1 can never clobber one end with the other even when this process runs with 0, 1 or 2 closed.
    int makePipe(int &readEnd, int &writeEnd)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return errno;
        for (int &fd : fds) {
            if (fd > 2)
                continue;
            // Takes the lowest free descriptor from 3 up: if the pipe got 0 and 4, the 0 becomes
            // 3.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            // Saved before close(), which may overwrite errno.
            const int savedErrno = errno;
            ::close(fd);
            fd = moved;
            // The failed end is now -1, so closeFd skips it and closes only the other.
            if (moved < 0) {
                closeFd(fds[0]);
                closeFd(fds[1]);
                return savedErrno;
            }
        }
        readEnd = fds[0];
        writeEnd = fds[1];
        return 0;
    }

    // Owns the two spawn structures. The flags record which were initialised, so that the
    // destructor releases just those when prepare() stops early; copying is off because two owners
    // would release them twice.
    class SpawnSettings
    {
    public:
        SpawnSettings() = default;
        SpawnSettings(const SpawnSettings &) = delete;
        SpawnSettings &operator=(const SpawnSettings &) = delete;
        ~SpawnSettings()
        {
            if (m_haveActions)
                posix_spawn_file_actions_destroy(&m_actions);
            if (m_haveAttributes)
                posix_spawnattr_destroy(&m_attributes);
        }

        int prepare(int childInput, int childOutput)
        {
            if (int e = posix_spawn_file_actions_init(&m_actions))
                return e;
            m_haveActions = true;
            if (int e = posix_spawnattr_init(&m_attributes))
                return e;
            m_haveAttributes = true;

            // The child carries out these actions in the order they are added, so the copies onto
            // 0 and 1 must precede the closing of everything above 2, which includes the pipe ends
            // themselves. The copies lack close-on-exec and so outlive the exec.
            int e = posix_spawn_file_actions_adddup2(&m_actions, childInput, STDIN_FILENO);
            if (!e)
                e = posix_spawn_file_actions_adddup2(&m_actions, childOutput, STDOUT_FILENO);
            if (!e)
                e = posix_spawn_file_actions_addopen(&m_actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            // Descriptors that other threads opened without close-on-exec must not leak into the child.
            if (!e)
                e = posix_spawn_file_actions_addclosefrom_np(&m_actions, STDERR_FILENO + 1);
            if (e)
                return e;

            // The child starts with no blocked signals and with SIGPIPE and SIGTERM at their defaults, whatever
            // the spawning thread blocks or this process was started with; and it leads a new process group.
            sigset_t none;
            sigemptyset(&none);
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            sigaddset(&defaults, SIGTERM);
            e = posix_spawnattr_setsigmask(&m_attributes, &none);
            if (!e)
                e = posix_spawnattr_setsigdefault(&m_attributes, &defaults);
            // Group 0 stands for the child's own pid, which is why signals sent to -m_pid reach
            // the child and whatever it started in its group.
            if (!e)
                e = posix_spawnattr_setpgroup(&m_attributes, 0);
            // Attributes without their flag are ignored by posix_spawn.
            if (!e)
                e = posix_spawnattr_setflags(
                    &m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
            return e;
        }

        const posix_spawn_file_actions_t *actions() const { return &m_actions; }
        const posix_spawnattr_t *attributes() const { return &m_attributes; }

    private:
        posix_spawn_file_actions_t m_actions{};
        posix_spawnattr_t m_attributes{};
        bool m_haveActions = false;
        bool m_haveAttributes = false;
    };

    int openPidfd(pid_t pid)
    {
#ifdef SYS_pidfd_open
        // The descriptor becomes readable when the child exits. Where the kernel refuses it the
        // result is -1, and end() falls back to short sleeps.
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        if (fd >= 0) {
            ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
            return int(fd);
        }
#else
        (void)pid;
#endif
        return -1;
    }

} // namespace

ChildProcess ChildProcess::start(const std::string &program, const std::vector<std::string> &arguments)
{
    ChildProcess child;
    int childInput = -1;
    int childOutput = -1;
    const auto closeChildEnds = [&] {
        closeFd(childInput);
        closeFd(childOutput);
    };
    if (int e = makePipe(childInput, child.m_input)) {
        child.m_error = systemMessage("pipe", e);
        return child;
    }
    // The ends are swapped against the first pipe: here the parent keeps the reading end and the
    // child gets the writing one.
    if (int e = makePipe(child.m_output, childOutput)) {
        closeChildEnds();
        child.reset();
        child.m_error = systemMessage("pipe", e);
        return child;
    }

    SpawnSettings settings;
    if (int e = settings.prepare(childInput, childOutput)) {
        closeChildEnds();
        child.reset();
        child.m_error = systemMessage("posix_spawn setup", e);
        return child;
    }

    std::vector<std::string> strings;
    strings.reserve(arguments.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), arguments.begin(), arguments.end());
    // These pointers lead into strings, which must not change until the spawn is done.
    std::vector<char *> argv;
    for (std::string &s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int e = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
    // The parent's copies must go whether or not the spawn worked: while it held the writing end,
    // reading the child's output would never reach end of file.
    closeChildEnds();
    if (e) {
        child.reset();
        child.m_error = systemMessage("posix_spawn", e);
        return child;
    }
    child.m_pid = pid;
    child.m_pidfd = openPidfd(pid);
    ::fcntl(child.m_input, F_SETFL, ::fcntl(child.m_input, F_GETFL) | O_NONBLOCK);
    ::fcntl(child.m_output, F_SETFL, ::fcntl(child.m_output, F_GETFL) | O_NONBLOCK);
    return child;
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept
    : m_pid(std::exchange(other.m_pid, -1))
    , m_input(std::exchange(other.m_input, -1))
    , m_output(std::exchange(other.m_output, -1))
    , m_pidfd(std::exchange(other.m_pidfd, -1))
    , m_terminated(std::exchange(other.m_terminated, false))
    , m_error(std::move(other.m_error))
{
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept
{
    // Without this check a self-assignment would end its own child.
    if (this != &other) {
        // The child held so far is ended first, which can block for the grace period.
        end();
        m_pid = std::exchange(other.m_pid, -1);
        m_input = std::exchange(other.m_input, -1);
        m_output = std::exchange(other.m_output, -1);
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_terminated = std::exchange(other.m_terminated, false);
        m_error = std::move(other.m_error);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    end();
}

void ChildProcess::closeInput()
{
    closeFd(m_input);
}

void ChildProcess::reset()
{
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_pidfd);
    m_pid = -1;
    m_terminated = false;
}

void ChildProcess::terminate()
{
    closeFd(m_input);
    closeFd(m_output);
    // The flag limits SIGTERM to one per child, however often this is called.
    if (m_pid <= 0 || m_terminated)
        return;
    m_terminated = true;
    ::kill(-m_pid, SIGTERM);
}

bool ChildProcess::hasExited() const
{
    if (m_pid <= 0)
        return true;
    // Zeroed because with WNOHANG the call also succeeds while the child runs; si_pid is then 0
    // and does not match.
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, which keeps its pid and group id from being reused before kill().
    if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid == m_pid;
}

void ChildProcess::kill()
{
    if (m_pid <= 0) {
        reset();
        return;
    }
    closeFd(m_input);
    closeFd(m_output);
    ::kill(-m_pid, SIGKILL);
    // Retried only when a signal interrupts the wait. The pid is free for reuse once this
    // succeeds, so reset() forgets it straight after.
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) { }
    reset();
}

void ChildProcess::end(std::chrono::milliseconds grace)
{
    if (m_pid <= 0) {
        reset();
        return;
    }
    terminate();
    // A negative grace counts as zero and leads straight to kill() if the child still runs.
    const std::int64_t deadline = bootTimeMs() + std::max<std::int64_t>(grace.count(), 0);
    while (!hasExited()) {
        const std::int64_t remaining = deadline - bootTimeMs();
        if (remaining <= 0)
            break;
        // The poll returns as soon as the child exits, but after 250 ms at the latest, so that the
        // deadline is compared with the clock again: 1000 ms are waited out in about four turns.
        if (m_pidfd >= 0) {
            pollfd p{ m_pidfd, POLLIN, 0 };
            ::poll(&p, 1, int(std::min<std::int64_t>(remaining, 250)));
        } else {
            const timespec slice{ 0, 10 * 1000 * 1000 };
            ::nanosleep(&slice, nullptr);
        }
    }
    // Needed even after the child has exited by itself: it still has to be reaped, and others in
    // its group may be running.
    kill();
}

} // namespace tokavane
