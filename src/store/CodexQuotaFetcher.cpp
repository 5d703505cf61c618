// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexQuotaFetcher.h"

#include "core/CodexRateLimitParser.h"

#include <QByteArray>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tokavane::CodexQuotaFetcher
{

namespace
{

    constexpr std::string_view requestText = "{\"method\":\"initialize\",\"id\":0,\"params\":{\"clientInfo\":{\"name\":"
                                             "\"tokavane\",\"title\":\"Tokavane\",\"version\":\"0.1.0\"}}}\n"
                                             "{\"method\":\"initialized\"}\n"
                                             "{\"method\":\"account/rateLimits/read\",\"id\":2}\n";

    /// A line longer than this cannot be the answer we wait for; it is skipped instead of buffered.
    constexpr std::size_t maximumLineBytes = 1024 * 1024;
    /// Upper bound of one poll, so the deadline is rechecked on the boot-time clock after a suspend.
    constexpr int pollSliceMs = 250;

    std::int64_t bootTimeMs()
    {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    }

    std::string systemMessage(const char *what, int error)
    {
        return std::string(what) + ": " + std::system_category().message(error);
    }

    FetchResult failure(SourceError error, std::string message = {})
    {
        FetchResult result;
        result.error = error;
        result.message = std::move(message);
        return result;
    }

    class UniqueFd
    {
    public:
        UniqueFd() = default;
        explicit UniqueFd(int fd)
            : m_fd(fd)
        {
        }
        UniqueFd(const UniqueFd &) = delete;
        UniqueFd &operator=(const UniqueFd &) = delete;
        ~UniqueFd() { reset(); }

        int get() const { return m_fd; }
        void reset(int fd = -1)
        {
            if (m_fd >= 0)
                ::close(m_fd); // a failed close leaves nothing to retry on Linux
            m_fd = fd;
        }

    private:
        int m_fd = -1;
    };

    /// A close-on-exec pipe whose two ends are above the standard descriptors, so the child's dup2 onto 0
    /// and 1 can never clobber one end with the other even when this process runs with 0, 1 or 2 closed.
    bool makePipe(UniqueFd &readEnd, UniqueFd &writeEnd, int &error)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            error = errno;
            return false;
        }
        for (int &fd : fds) {
            if (fd > 2)
                continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            const int savedErrno = errno;
            ::close(fd);
            fd = moved;
            if (moved < 0) {
                error = savedErrno;
                if (fds[0] >= 0)
                    ::close(fds[0]);
                if (fds[1] >= 0)
                    ::close(fds[1]);
                return false;
            }
        }
        readEnd.reset(fds[0]);
        writeEnd.reset(fds[1]);
        return true;
    }

    /// Collects children that did not exit on SIGTERM, so none is waited for and none stays a zombie.
    /// A worker thread runs while there is something to collect and polls waitpid(WNOHANG) on exactly
    /// those pids; it never touches children that other code (QProcess, say) started.
    class Reaper
    {
    public:
        static Reaper &instance()
        {
            static Reaper *reaper = new Reaper; // never destroyed: the detached worker may outlive statics
            return *reaper;
        }

        void adopt(pid_t pid)
        {
            std::lock_guard lock(m_mutex);
            m_pids.push_back(pid);
            ++m_generation;
            if (!m_running) {
                try {
                    std::thread([this] { run(); }).detach();
                    m_running = true;
                } catch (const std::system_error &) {
                    // No thread now; the next adopt() tries again and the pid waits in the list.
                }
            }
            m_wake.notify_one();
        }

    private:
        void collectLocked()
        {
            std::erase_if(m_pids, [](pid_t pid) {
                const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
                return r == pid || (r < 0 && errno == ECHILD);
            });
        }

        void run()
        {
            std::unique_lock lock(m_mutex);
            int idleRounds = 0;
            for (;;) {
                collectLocked();
                if (m_pids.empty()) {
                    m_running = false;
                    return;
                }
                // Poll briskly at first (a child normally exits within milliseconds of SIGTERM), then slowly.
                const auto delay = idleRounds < 40 ? std::chrono::milliseconds(25) : std::chrono::milliseconds(500);
                const auto generation = m_generation;
                m_wake.wait_for(lock, delay);
                idleRounds = generation == m_generation ? idleRounds + 1 : 0;
            }
        }

        std::mutex m_mutex;
        std::condition_variable m_wake;
        std::vector<pid_t> m_pids;
        std::uint64_t m_generation = 0;
        bool m_running = false;
    };

    /// Blocks SIGPIPE on this thread for the exchange, so writing to a child that has gone away fails
    /// with EPIPE instead of killing the process; a SIGPIPE raised meanwhile is consumed on the way out.
    class SigpipeGuard
    {
    public:
        SigpipeGuard()
        {
            sigemptyset(&m_pipe);
            sigaddset(&m_pipe, SIGPIPE);
            sigset_t pending;
            sigemptyset(&pending);
            ::sigpending(&pending);
            m_wasPending = sigismember(&pending, SIGPIPE) == 1;
            ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
        }
        ~SigpipeGuard()
        {
            if (!m_wasPending) {
                const timespec zero{};
                while (::sigtimedwait(&m_pipe, nullptr, &zero) == SIGPIPE) { }
            }
            ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        }
        SigpipeGuard(const SigpipeGuard &) = delete;
        SigpipeGuard &operator=(const SigpipeGuard &) = delete;

    private:
        sigset_t m_pipe;
        sigset_t m_previous;
        bool m_wasPending = false;
    };

    /// The clean-up bound to every way out once the child runs: close its input (and our end of its output),
    /// ask it to terminate if it still runs, and reap it without waiting.
    class ChildGuard
    {
    public:
        ChildGuard(pid_t pid, UniqueFd &input, UniqueFd &output)
            : m_pid(pid)
            , m_input(input)
            , m_output(output)
        {
        }
        ChildGuard(const ChildGuard &) = delete;
        ChildGuard &operator=(const ChildGuard &) = delete;
        ~ChildGuard()
        {
            m_input.reset();
            m_output.reset();
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            ::kill(m_pid, SIGTERM);
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid)
                return;
            Reaper::instance().adopt(m_pid);
        }

    private:
        pid_t m_pid;
        UniqueFd &m_input;
        UniqueFd &m_output;
    };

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
            // this thread blocks (SIGPIPE, see SigpipeGuard) or this process was started with.
            sigset_t none;
            sigemptyset(&none);
            sigset_t defaults;
            sigemptyset(&defaults);
            sigaddset(&defaults, SIGPIPE);
            sigaddset(&defaults, SIGTERM);
            e = posix_spawnattr_setsigmask(&m_attributes, &none);
            if (!e)
                e = posix_spawnattr_setsigdefault(&m_attributes, &defaults);
            if (!e)
                e = posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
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

    enum class Wait { ready, timedOut, failed };

    Wait waitFor(int fd, short events, std::int64_t deadlineMs, int &error)
    {
        for (;;) {
            const std::int64_t remaining = deadlineMs - bootTimeMs();
            if (remaining <= 0)
                return Wait::timedOut;
            pollfd p{ fd, events, 0 };
            const int n = ::poll(&p, 1, int(std::min<std::int64_t>(remaining, pollSliceMs)));
            if (n > 0)
                return Wait::ready; // readable, writable, hung up or in error: the next call says which
            if (n < 0 && errno != EINTR) {
                error = errno;
                return Wait::failed;
            }
        }
    }

    /// Splits the child's output into lines; a line longer than maximumLineBytes is dropped whole.
    class LineSplitter
    {
    public:
        /// Feeds bytes; calls `onLine` for each complete line and stops early when it returns true.
        template <typename OnLine>
        bool feed(const char *data, std::size_t size, OnLine &&onLine)
        {
            while (size > 0) {
                const char *newline = static_cast<const char *>(std::memchr(data, '\n', size));
                const std::size_t piece = newline ? std::size_t(newline - data) : size;
                if (!m_discarding) {
                    if (m_line.size() + piece > maximumLineBytes) {
                        m_discarding = true;
                        m_line.clear();
                        m_line.shrink_to_fit();
                    } else {
                        m_line.append(data, piece);
                    }
                }
                if (!newline)
                    return false;
                data += piece + 1;
                size -= piece + 1;
                const bool complete = !m_discarding;
                m_discarding = false;
                if (complete && onLine(std::string_view(m_line)))
                    return true;
                m_line.clear();
            }
            return false;
        }

        /// The last line when the output ended without a final line feed.
        std::optional<std::string_view> rest() const
        {
            if (m_discarding || m_line.empty())
                return std::nullopt;
            return std::string_view(m_line);
        }

    private:
        std::string m_line;
        bool m_discarding = false;
    };

    FetchResult exchange(const std::string &executable, std::chrono::milliseconds timeout)
    {
        const std::int64_t deadline = bootTimeMs() + std::max<std::int64_t>(timeout.count(), 0);

        UniqueFd childInput, input, output, childOutput;
        int error = 0;
        if (!makePipe(childInput, input, error) || !makePipe(output, childOutput, error))
            return failure(SourceError::launchFailed, systemMessage("pipe", error));

        SpawnSettings settings;
        if (int e = settings.prepare(childInput.get(), childOutput.get()))
            return failure(SourceError::launchFailed, systemMessage("posix_spawn setup", e));

        const SigpipeGuard sigpipe;
        std::string program = executable;
        std::string argument = "app-server";
        char *argv[] = { program.data(), argument.data(), nullptr };
        pid_t pid = -1;
        if (int e = ::posix_spawn(&pid, executable.c_str(), settings.actions(), settings.attributes(), argv, environ))
            return failure(SourceError::launchFailed, systemMessage("posix_spawn", e));
        childInput.reset();
        childOutput.reset();
        const ChildGuard child(pid, input, output);

        ::fcntl(input.get(), F_SETFL, ::fcntl(input.get(), F_GETFL) | O_NONBLOCK);
        ::fcntl(output.get(), F_SETFL, ::fcntl(output.get(), F_GETFL) | O_NONBLOCK);

        // The request is far below PIPE_BUF, so the one write normally takes it all; the loop covers the rest.
        // Standard input then stays open: the app-server quits without answering when its input ends.
        const std::string_view request = requestText;
        std::size_t written = 0;
        while (written < request.size()) {
            const ssize_t n = ::write(input.get(), request.data() + written, request.size() - written);
            if (n > 0) {
                written += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                const Wait w = waitFor(input.get(), POLLOUT, deadline, error);
                if (w == Wait::timedOut)
                    return failure(SourceError::timeout);
                if (w == Wait::failed)
                    return failure(SourceError::writeFailed, systemMessage("poll", error));
                continue;
            }
            // A child that has closed its input (or already exited) may still have written an answer, and
            // one that exits at once should read as "no answer", not as a write fault: read what it left.
            if (n < 0 && errno == EPIPE)
                break;
            return failure(SourceError::writeFailed, systemMessage("write", n < 0 ? errno : EIO));
        }

        LineSplitter lines;
        std::optional<FetchResult> answer;
        const auto onLine = [&answer](std::string_view line) {
            if (!isRateLimitAnswer(line))
                return false;
            std::string message;
            if (auto snapshot = CodexRateLimitParser::decode(line, &message)) {
                FetchResult result;
                result.snapshot = std::move(snapshot);
                answer = std::move(result);
            } else {
                answer = failure(SourceError::decodeFailed, std::move(message));
            }
            return true;
        };

        static constexpr std::size_t chunkBytes = 64 * 1024;
        std::unique_ptr<char[]> chunk(new char[chunkBytes]);
        for (;;) {
            const Wait w = waitFor(output.get(), POLLIN, deadline, error);
            if (w == Wait::timedOut)
                return failure(SourceError::timeout);
            if (w == Wait::failed)
                return failure(SourceError::unavailable, systemMessage("poll", error));
            const ssize_t n = ::read(output.get(), chunk.get(), chunkBytes);
            if (n > 0) {
                if (lines.feed(chunk.get(), std::size_t(n), onLine))
                    return std::move(*answer);
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n < 0)
                return failure(SourceError::unavailable, systemMessage("read", errno));
            // End of output: a last line without a line feed still counts.
            if (const auto rest = lines.rest(); rest && onLine(*rest))
                return std::move(*answer);
            return failure(SourceError::unavailable, "the output ended without an answer");
        }
    }

} // namespace

std::string_view name(SourceError error)
{
    switch (error) {
    case SourceError::missingCLI:
        return "missingCLI";
    case SourceError::timeout:
        return "timeout";
    case SourceError::unavailable:
        return "unavailable";
    case SourceError::launchFailed:
        return "launchFailed";
    case SourceError::writeFailed:
        return "writeFailed";
    case SourceError::decodeFailed:
        break;
    }
    return "decodeFailed";
}

std::string_view requestBytes()
{
    return requestText;
}

std::vector<std::string> defaultCandidates()
{
    return {
        QDir::homePath().toStdString() + "/.local/bin/codex",
        "/opt/homebrew/bin/codex",
        "/usr/local/bin/codex",
        "/home/linuxbrew/.linuxbrew/bin/codex",
        "/usr/bin/codex",
    };
}

std::optional<std::string> executablePath(const std::vector<std::string> &candidates)
{
    for (const std::string &candidate : candidates) {
        struct stat info {
        };
        if (candidate.empty() || ::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool isRateLimitAnswer(std::string_view line)
{
    QJsonParseError error{};
    const QJsonDocument document
        = QJsonDocument::fromJson(QByteArray::fromRawData(line.data(), qsizetype(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue id = document.object().value(QLatin1String("id"));
    return id.isDouble() && id.toDouble() == 2.0;
}

FetchResult fetch(const std::vector<std::string> &candidates, std::chrono::milliseconds timeout)
{
    const auto executable = executablePath(candidates);
    if (!executable)
        return failure(SourceError::missingCLI);
    return exchange(*executable, timeout);
}

} // namespace tokavane::CodexQuotaFetcher
