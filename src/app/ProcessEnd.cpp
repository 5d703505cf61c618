// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ProcessEnd.h"

#include "store/BackgroundLoads.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tokavane::ProcessEnd
{

namespace
{

    void closeAllButStandardDescriptors()
    {
#ifdef SYS_close_range
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
            return;
#endif
        // Older kernels: whatever /proc lists, collected first so the listing's own descriptor is not pulled away.
        std::vector<int> open;
        if (DIR *folder = ::opendir("/proc/self/fd")) {
            const int own = ::dirfd(folder);
            while (const dirent *entry = ::readdir(folder)) {
                const int fd = std::atoi(entry->d_name);
                if (fd > 2 && fd != own)
                    open.push_back(fd);
            }
            ::closedir(folder);
        }
        for (const int fd : open)
            ::close(fd);
    }

    void endBySignal(int signal)
    {
        std::fflush(nullptr);
        std::signal(signal, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(signal);
        ::_exit(128 + signal);
    }

    /// Passes `signal` on to the worker and gives it `grace` to end. One still running then (it ignores the signal,
    /// or hangs in a read that the kernel lets nothing interrupt) is killed, and not waited for further: SIGKILL
    /// ends even that one as soon as its read returns. SIGCHLD must be blocked.
    void stopWorker(pid_t worker, int signal, std::chrono::milliseconds grace)
    {
        ::kill(worker, signal);
        sigset_t ended;
        sigemptyset(&ended);
        sigaddset(&ended, SIGCHLD);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        for (;;) {
            const pid_t done = ::waitpid(worker, nullptr, WNOHANG);
            if (done == worker || (done < 0 && errno != EINTR))
                return;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                break;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec wait{ time_t(ns / 1'000'000'000), long(ns % 1'000'000'000) };
            ::sigtimedwait(&ended, nullptr, &wait);
        }
        ::kill(worker, SIGKILL);
    }

} // namespace

void leaveIfLoadsHang(int status, std::chrono::milliseconds grace)
{
    if (BackgroundLoads::waitForNone(grace))
        return;
    std::fflush(nullptr);
    closeAllButStandardDescriptors();
    ::_exit(status);
}

int runSupervised(const std::function<int()> &body)
{
    // Blocked before the fork, so a child that ends at once still leaves its SIGCHLD to be waited for.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int signal : { SIGCHLD, SIGTERM, SIGINT, SIGHUP })
        sigaddset(&watched, signal);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &watched, &previous);
    std::fflush(nullptr);

    const pid_t supervisor = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        return body();
    }
    if (child == 0) {
        // The worker ends with this process however it ends, SIGKILL included, which lets it pass nothing on. Gone
        // already before that was asked for, it has left the worker to another parent: nothing to report to.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != supervisor)
            ::_exit(128 + SIGKILL);
        ::sigprocmask(SIG_SETMASK, &previous, nullptr);
        const int status = body();
        std::exit(status);
    }

    for (;;) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&watched, &info);
        if (signal < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (signal != SIGCHLD) {
            stopWorker(child, signal, stopGrace);
            endBySignal(signal);
        }
        int status = 0;
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            ::sigprocmask(SIG_SETMASK, &previous, nullptr);
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            const int fatal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            // Ended from outside: end the same way; a crash only shows in the status, as a shell would report it.
            if (fatal == SIGTERM || fatal == SIGINT || fatal == SIGHUP || fatal == SIGKILL || fatal == SIGPIPE)
                endBySignal(fatal);
            return fatal ? 128 + fatal : 1;
        }
    }
    // Waiting failed: leave the child to itself rather than hang here.
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return 1;
}

} // namespace tokavane::ProcessEnd
