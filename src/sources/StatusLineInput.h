// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace tokavane
{

/// One document read from a status-line command's standard input, within bounds.
struct StatusLineInput {
    enum class Status {
        complete, ///< read to its end (or to a whole JSON object while the writer keeps the pipe open)
        empty, ///< the input ended without a byte other than white space
        tooLarge, ///< more than the bound: reading stopped there
        timedOut, ///< the input did not end in time
        failed, ///< reading failed
    };
    Status status = Status::empty;
    std::string bytes; ///< what was read, all of it only when complete

    /// Reads `fd` until its end, `maxBytes` or `timeout`, whichever comes first. Claude Code closes the pipe after
    /// the document; a writer that keeps it open is not waited for once what came so far ends a JSON object.
    static StatusLineInput read(int fd, std::size_t maxBytes, std::chrono::milliseconds timeout);
};

} // namespace tokavane
