// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/UserCommand.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Spawns a shell with pipes on its standard input and output, then serves both from one poll loop
// until the output ends, the bound is passed or the deadline comes. Feeding and reading take turns
// because a command that echoes its input would otherwise fill its output pipe and stall both
// sides. A second loop then waits for the shell itself and kills its group when time is up or
// output was cut. One deadline, taken at the start, covers both loops.
extern char **environ;

namespace tokavane::UserCommand
{

namespace
{

    // Owns one descriptor and closes it on destruction; -1 means none. It is not copyable, as two
    // owners would close the same number twice.
    class Fd
    {
    public:
        Fd() = default;
        explicit Fd(int fd)
            : m_fd(fd)
        {
        }
        ~Fd() { reset(); }
        Fd(const Fd &) = delete;
        Fd &operator=(const Fd &) = delete;
        int get() const { return m_fd; }
        void reset(int fd = -1)
        {
            if (m_fd >= 0)
                ::close(m_fd);
            m_fd = fd;
        }

    private:
        int m_fd = -1;
    };

    bool makePipe(Fd &readEnd, Fd &writeEnd)
    {
        int fds[2];
        // Close-on-exec keeps our ends out of the shell. If it inherited the write end of its own
        // input, it would never see that input end. The dup2 copies made at spawn do not carry the
        // flag.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }

} // namespace

Outcome run(const std::string &command, std::string_view input, std::chrono::milliseconds timeout,
    std::size_t maxOutput, std::vector<std::string> extra)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    Outcome outcome;

    Fd inRead, inWrite, outRead, outWrite;
    if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite))
        return outcome;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the deadline ends what the command started too; and the default signal actions
    // (this process ignores SIGPIPE).
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    // The values set below count only with their flags here. Process group 0 makes the child's pid
    // its group id, which the kill by negative pid relies on; the empty mask keeps signals blocked
    // in the calling thread from staying blocked in the command.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);

    std::vector<char *> environment;
    for (char **e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        bool replaced = false;
        // Names are compared up to and including the equals sign, so an extra `PATH=/x` replaces
        // `PATH=/usr/bin` but leaves `PATH_INFO=y` alone.
        for (const std::string &x : extra)
            replaced
                = replaced || entry.substr(0, entry.find('=') + 1) == std::string_view(x).substr(0, x.find('=') + 1);
        if (!replaced)
            environment.push_back(*e);
    }
    for (std::string &x : extra)
        environment.push_back(x.data());
    environment.push_back(nullptr);

    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string line = command;
    char *argv[] = { shell.data(), dashC.data(), line.data(), nullptr };
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, shell.c_str(), &actions, &attributes, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Only a failure to start the shell ends here. A command the shell cannot find still counts as
    // started.
    if (spawned != 0)
        return outcome;
    outcome.started = true;
    // The child's ends must be closed on our side: while we held the write end of the output pipe,
    // reading it would never report the end.
    inRead.reset();
    outWrite.reset();
    ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
    if (input.empty())
        inWrite.reset();

    // The shell's end is watched through a process descriptor where the kernel has them (Linux 5.3 on).
    Fd exitWatch(int(::syscall(SYS_pidfd_open, pid, 0)));
    bool exited = false;
    int status = 0;
    // `exited` also means reaped. From then on the pid may belong to another process, so it must
    // not be waited for or signalled again.
    const auto reapIfDone = [&] {
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid)
            exited = true;
    };

    std::size_t written = 0;
    char buffer[16384];
    // The shell is gone: what is in the pipe now is taken without waiting. A background job that keeps the pipe
    // open is not waited for.
    const auto keepWhatIsLeft = [&] {
        ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
        for (;;) {
            const ssize_t r = ::read(outRead.get(), buffer, sizeof buffer);
            if (r <= 0)
                break;
            // The output never grows past `maxOutput`, so this cannot wrap. With a bound of 100
            // and 90 bytes held, a read of 20 keeps 10 and marks the output truncated; a read of
            // exactly 10 does not.
            const std::size_t room = maxOutput - outcome.output.size();
            outcome.output.append(buffer, std::min(room, std::size_t(r)));
            if (std::size_t(r) > room) {
                outcome.truncated = true;
                break;
            }
        }
    };
    while (outRead.get() >= 0) {
        reapIfDone();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        fds[n++] = { outRead.get(), POLLIN, 0 };
        // The slots shift with what is open. Once the input is closed, `inputAt` and `exitAt` are
        // both 1 and slot 1 holds the exit descriptor, so the checks below test `inWrite` as well
        // as the index.
        const nfds_t inputAt = n;
        if (inWrite.get() >= 0)
            fds[n++] = { inWrite.get(), POLLOUT, 0 };
        const nfds_t exitAt = n;
        if (!exited && exitWatch.get() >= 0)
            fds[n++] = { exitWatch.get(), POLLIN, 0 };
        // Without a process descriptor the shell's end is checked every 50 ms.
        // Once the shell has ended, the pipe is only looked at: a job it left may hold it open without writing.
        const int wait = exited    ? 0
            : exitWatch.get() >= 0 ? int(left.count()) + 1
                                   : std::min(int(left.count()) + 1, 50);
        const int ready = ::poll(fds, n, wait);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready == 0 && exited) {
            keepWhatIsLeft();
            break;
        }
        if (ready <= 0)
            continue;
        if (inWrite.get() >= 0 && inputAt < n && fds[inputAt].revents) {
            const ssize_t w = ::write(inWrite.get(), input.data() + written, input.size() - written);
            if (w > 0)
                written += std::size_t(w);
            // A command that stops reading its input is no failure: the rest is dropped and its
            // output still read. Closing after the last byte lets a command that reads to the end
            // finish.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size())
                inWrite.reset();
        }
        if (exitAt < n && fds[exitAt].revents)
            reapIfDone();
        // A hang-up sets `revents` too, and the read then returns 0. After data the loop polls
        // again rather than reading on, so input and deadline get their turn.
        if (fds[0].revents) {
            const ssize_t r = ::read(outRead.get(), buffer, sizeof buffer);
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                outRead.reset();
                break;
            }
            if (r > 0) {
                const std::size_t room = maxOutput - outcome.output.size();
                outcome.output.append(buffer, std::min(room, std::size_t(r)));
                if (std::size_t(r) > room) {
                    outcome.truncated = true;
                    break;
                }
            }
        } else if (exited) {
            // The shell may have written between the poll and its exit, so the pipe is drained
            // once more before leaving.
            keepWhatIsLeft();
            break;
        }
    }
    inWrite.reset();
    outRead.reset();

    // Once its output is read, the shell is given until the deadline to end; then its group is killed.
    while (!exited) {
        reapIfDone();
        if (exited)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The shell is still unreaped here, so its pid, and with it the group id, cannot have been
        // reused. Cut output leads to the kill at once, without waiting for the deadline.
        if (left.count() <= 0 || outcome.timedOut || outcome.truncated) {
            ::kill(-pid, SIGKILL);
            // A kill for cut output alone leaves `timedOut` false; without truncation the deadline
            // was the reason.
            outcome.timedOut = outcome.timedOut || !outcome.truncated;
            // This wait may block, but SIGKILL cannot be ignored; without it the shell would stay
            // behind as a zombie.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
            exited = true;
            break;
        }
        if (exitWatch.get() >= 0) {
            pollfd p{ exitWatch.get(), POLLIN, 0 };
            ::poll(&p, 1, int(left.count()) + 1);
        } else {
            ::poll(nullptr, 0, std::min(int(left.count()) + 1, 50));
        }
    }
    return outcome;
}

} // namespace tokavane::UserCommand
