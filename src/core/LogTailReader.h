// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LineFilter.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tokavane
{

/// Reads the last 524,288 bytes of log files into buffers reused from one file to the next, and splits them
/// into lines. Private to the core; one reader per scan, used from one thread.
class LogTailReader
{
public:
    static constexpr std::size_t tailBytes = 524288;
    /// Every line handed out is followed by at least this many readable bytes of the same buffer, so a parser
    /// that needs padding after its input can read a line in place. The byte right after a line is a carriage
    /// return, a line feed or a zero.
    static constexpr std::size_t padding = 64;

    LogTailReader();

    /// Reads the tail of the file at `path`. On failure returns false and sets `error`; lines() is then empty.
    bool read(const std::string &path, std::error_code &error);
    /// The same, and selects the lines that may be records of `shape` (see LineFilter) as it splits them.
    bool read(const std::string &path, std::error_code &error, const LineFilter::RecordShape &shape);
    /// The same, selecting the lines that may be records of one of `shapes`; none selects nothing.
    bool read(const std::string &path, std::error_code &error, std::span<const LineFilter::RecordShape> shapes);

    /// The lines of the last read, in file order: split at line feeds, one trailing carriage return removed,
    /// empty lines left out, and the first line left out when the file was longer than the tail. The bytes are
    /// those of the file, not decoded: invalid UTF-8 is left for the parsers to replace. Views of one buffer, in
    /// increasing address order. Valid until the next read().
    std::span<const std::string_view> lines() const
    {
        return std::span<const std::string_view>(m_lines).subspan(m_first);
    }
    /// After a read with a shape: the positions in lines() of the lines that may be such records, in increasing
    /// order.
    std::span<const std::uint32_t> selected() const { return m_selected; }
    /// The last file read was longer than the tail.
    bool isPartial() const { return m_partial; }

private:
    // Left uninitialised: only the bytes read, and the zeroed padding after them, are ever looked at.
    std::unique_ptr<char[]> m_bytes;
    std::vector<std::string_view> m_lines;
    std::vector<std::uint32_t> m_selected;
    std::size_t m_first = 0; // 1 when the first line is the end of one that began before the tail
    bool m_partial = false;
};

} // namespace tokavane
