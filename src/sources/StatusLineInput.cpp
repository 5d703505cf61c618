// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/StatusLineInput.h"

#include <simdjson.h>

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    // Gathers one document from a descriptor by taking turns between poll and read, under a size
    // bound and a deadline. Each way out passes through one helper that sets the status and turns
    // a blank complete input into an empty one. After each chunk the bytes so far are tested as a
    // JSON object, so a pipe left open need not cost the whole timeout.
    bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    /// Whether `bytes` is a whole JSON object already: only tried when it ends with a closing brace.
    bool isWholeObject(const std::string &bytes)
    {
        std::size_t end = bytes.size();
        while (end > 0 && isSpace(bytes[end - 1]))
            --end;
        // The cheap brace test spares a parse of everything gathered so far. `{"a":{}` passes it
        // but does not parse, so reading goes on.
        if (end == 0 || bytes[end - 1] != '}')
            return false;
        simdjson::dom::parser parser;
        simdjson::dom::object object;
        return parser.parse(bytes.data(), end, true).get_object().get(object) == simdjson::SUCCESS;
    }

} // namespace

StatusLineInput StatusLineInput::read(int fd, std::size_t maxBytes, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    StatusLineInput input;
    char buffer[65536];
    const auto finish = [&input](Status status) {
        input.status = status;
        if (status == Status::complete) {
            bool blank = true;
            for (const char c : input.bytes)
                blank = blank && isSpace(c);
            if (blank)
                input.status = Status::empty;
        }
        return input;
    };
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return finish(isWholeObject(input.bytes) ? Status::complete : Status::timedOut);
        pollfd p{ fd, POLLIN, 0 };
        // The cast above drops fractions of a millisecond, so 1 is added to keep poll from waking
        // just before the deadline. The cap keeps the value within an int; a capped wait simply
        // goes round again.
        const int ready = ::poll(&p, 1, int(std::min<std::chrono::milliseconds::rep>(left.count() + 1, 60'000)));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return finish(Status::failed);
        }
        if (ready == 0)
            continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return finish(Status::failed);
        }
        // The end of input counts as complete whether or not the bytes are JSON.
        if (n == 0)
            return finish(Status::complete);
        // Checked before appending, so `bytes` never exceeds the bound: with 90 bytes held and a
        // bound of 100, 10 more fit, while 20 are dropped whole.
        if (input.bytes.size() + std::size_t(n) > maxBytes)
            return finish(Status::tooLarge);
        input.bytes.append(buffer, std::size_t(n));
        // A writer that leaves the pipe open after its document is not waited for.
        if (isWholeObject(input.bytes)) {
            pollfd more{ fd, POLLIN, 0 };
            if (::poll(&more, 1, 0) == 0)
                return finish(Status::complete);
        }
    }
}

} // namespace tokavane
