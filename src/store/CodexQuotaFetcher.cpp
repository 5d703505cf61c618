// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexQuotaFetcher.h"

#include "core/CodexRateLimitParser.h"
#include "store/ChildProcess.h"
#include "store/ChildReaper.h"
#include "store/CodexLocations.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstring>
#include <memory>
#include <system_error>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace tokavane::CodexQuotaFetcher
{

namespace
{

    constexpr std::string_view requestText = "{\"method\":\"initialize\",\"id\":0,\"params\":{\"clientInfo\":{\"name\":"
                                             "\"tokavane\",\"title\":\"Tokavane\",\"version\":\"0.1.0\"}}}\n"
                                             "{\"method\":\"initialized\"}\n"
                                             "{\"method\":\"account/rateLimits/read\",\"id\":2}\n";
    constexpr std::int64_t rateLimitRequestId = 2;

    /// A line longer than this cannot be the answer we wait for; it is skipped instead of buffered.
    constexpr std::size_t maximumLineBytes = 1024 * 1024;
    /// Upper bound of one poll, so the deadline is rechecked on the boot-time clock after a suspend.
    constexpr int pollSliceMs = 250;

    /// Our own words on a failed exchange, shown with the live-quota note; safe from the fetch's thread.
    std::string translated(const char *text)
    {
        return QCoreApplication::translate("tokavane::CodexQuotaFetcher", text).toStdString();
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
        return "decodeFailed";
    case SourceError::errorAnswer:
        break;
    }
    return "errorAnswer";
}

std::string_view requestBytes()
{
    return requestText;
}

std::optional<std::string> executablePath(const std::vector<std::string> &candidates)
{
    for (const std::string &candidate : candidates) {
        if (!candidate.empty() && !CodexLocations::problemWith(QString::fromStdString(candidate)))
            return candidate;
    }
    return std::nullopt;
}

bool isRateLimitAnswer(std::string_view line)
{
    CodexRateLimitParser::AnswerReader reader;
    return reader.read(line, rateLimitRequestId).kind != CodexRateLimitParser::AnswerReader::Kind::other;
}

FetchResult exchange(ChildProcess &child, std::int64_t deadline)
{
    const SigpipeGuard sigpipe;
    int error = 0;

    // The request is far below PIPE_BUF, so the one write normally takes it all; the loop covers the rest.
    // Standard input then stays open: the app-server quits without answering when its input ends.
    const std::string_view request = requestText;
    std::size_t written = 0;
    while (written < request.size()) {
        const ssize_t n = ::write(child.input(), request.data() + written, request.size() - written);
        if (n > 0) {
            written += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            const Wait w = waitFor(child.input(), POLLOUT, deadline, error);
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

    using Reader = CodexRateLimitParser::AnswerReader;
    Reader reader;
    LineSplitter lines;
    std::optional<FetchResult> answer;
    const auto onLine = [&answer, &reader](std::string_view line) {
        Reader::Line read = reader.read(line, rateLimitRequestId);
        switch (read.kind) {
        case Reader::Kind::other:
            return false;
        case Reader::Kind::snapshot:
            answer.emplace().snapshot = std::move(read.snapshot);
            break;
        case Reader::Kind::errorAnswer:
            answer = failure(SourceError::errorAnswer, std::move(read.message));
            break;
        case Reader::Kind::undecodable:
            answer = failure(SourceError::decodeFailed, std::move(read.message));
            break;
        }
        return true;
    };

    static constexpr std::size_t chunkBytes = 64 * 1024;
    std::unique_ptr<char[]> chunk(new char[chunkBytes]);
    std::size_t total = 0;
    for (;;) {
        const Wait w = waitFor(child.output(), POLLIN, deadline, error);
        if (w == Wait::timedOut)
            return failure(SourceError::timeout);
        if (w == Wait::failed)
            return failure(SourceError::unavailable, systemMessage("poll", error));
        const ssize_t n = ::read(child.output(), chunk.get(), chunkBytes);
        if (n > 0) {
            if (lines.feed(chunk.get(), std::size_t(n), onLine))
                return std::move(*answer);
            total += std::size_t(n);
            if (total >= maximumOutputBytes)
                return failure(SourceError::unavailable,
                    translated(QT_TRANSLATE_NOOP(
                        "tokavane::CodexQuotaFetcher", "the output passed its limit without an answer")));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            return failure(SourceError::unavailable, systemMessage("read", errno));
        // End of output: a last line without a line feed still counts.
        if (const auto rest = lines.rest(); rest && onLine(*rest))
            return std::move(*answer);
        return failure(SourceError::unavailable,
            translated(QT_TRANSLATE_NOOP("tokavane::CodexQuotaFetcher", "the output ended without an answer")));
    }
}

FetchResult fetch(const std::vector<std::string> &candidates, std::chrono::milliseconds timeout, ChildReaper &reaper)
{
    const std::int64_t deadline = bootTimeMs() + std::max<std::int64_t>(timeout.count(), 0);
    const auto executable = executablePath(candidates);
    if (!executable)
        return failure(SourceError::missingCLI);
    ChildProcess child = ChildProcess::start(*executable, { "app-server" });
    if (!child.isRunning()) {
        FetchResult result = failure(SourceError::launchFailed, child.error());
        result.executable = *executable;
        return result;
    }
    FetchResult result = exchange(child, deadline);
    result.executable = *executable;
    reaper.adopt(std::move(child));
    return result;
}

} // namespace tokavane::CodexQuotaFetcher
