// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogTailReader.h"

#include "core/FileDescriptor.h"
#include "core/LineFilter.h"
#include "core/LongPath.h"

#include <simdjson.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    static_assert(LogTailReader::padding >= simdjson::SIMDJSON_PADDING);

    std::error_code lastError()
    {
        return std::error_code(errno, std::generic_category());
    }

} // namespace

LogTailReader::LogTailReader()
    : m_bytes(std::make_unique_for_overwrite<char[]>(tailBytes + padding))
{
    m_lines.reserve(4096);
}

bool LogTailReader::read(const std::string &path, std::error_code &error)
{
    return read(path, error, std::span<const LineFilter::RecordShape>());
}

bool LogTailReader::read(const std::string &path, std::error_code &error, const LineFilter::RecordShape &shape)
{
    return read(path, error, std::span<const LineFilter::RecordShape>(&shape, 1));
}

bool LogTailReader::read(
    const std::string &path, std::error_code &error, std::span<const LineFilter::RecordShape> shapes)
{
    m_lines.clear();
    m_selected.clear();
    m_first = 0;
    m_partial = false;

    // O_NOFOLLOW: the listing never selects links, and a link put in a file's place afterwards is not followed.
    // O_NONBLOCK: a FIFO put there cannot block the open.
    const FileDescriptor file(openLongPath(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) {
        error = lastError();
        return false;
    }
    struct stat st {
    };
    if (::fstat(file.get(), &st) != 0) {
        error = lastError();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_seek);
        return false;
    }

    // The size seen here bounds the read: bytes appended while reading are left for the next scan, so a read is
    // never longer than the tail.
    const std::int64_t size = st.st_size;
    const std::int64_t start = size > std::int64_t(tailBytes) ? size - std::int64_t(tailBytes) : 0;
    const std::size_t wanted = std::size_t(size - start);
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::pread(file.get(), m_bytes.get() + got, wanted - got, off_t(start + std::int64_t(got)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = lastError();
            return false;
        }
        if (n == 0)
            break; // the file shrank: what is there is all there is
        got += std::size_t(n);
    }

    // The parsers read a line in place and may look at the bytes after it: after the last line they are zeros, not
    // what an earlier, longer file left there.
    std::memset(m_bytes.get() + got, 0, padding);

    // The bytes are split as they are: decoding them first would give the same lines, since replacing invalid
    // UTF-8 never creates, removes or moves an ASCII byte. The parsers decode the few lines that need it.
    const std::string_view text(m_bytes.get(), got);
    if (!shapes.empty())
        LineFilter::splitAndSelect(text, shapes, m_lines, m_selected);
    else
        LineFilter::splitLines(text, m_lines);

    m_partial = size > std::int64_t(tailBytes);
    if (m_partial && !m_lines.empty()) {
        m_first = 1; // the end of a line that began before the tail
        std::size_t kept = 0;
        for (const std::uint32_t line : m_selected) {
            if (line > 0)
                m_selected[kept++] = line - 1;
        }
        m_selected.resize(kept);
    }
    error.clear();
    return true;
}

} // namespace tokavane
