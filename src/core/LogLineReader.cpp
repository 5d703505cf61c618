// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogLineReader.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstring>

namespace tokavane
{

LineAssembler::LineAssembler()
{
    grow(blockBytes);
}

void LineAssembler::grow(std::size_t capacity)
{
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity + padding);
    if (m_size > 0)
        std::memcpy(bytes.get(), m_bytes.get(), m_size);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
}

void LineAssembler::reset(std::uint64_t offset)
{
    m_size = 0;
    m_base = offset;
    m_finishedOffset = offset;
    m_skipping = false;
    m_beforeSize = 0;
    // A long line earlier in the stream, or in another file, need not keep its memory.
    if (m_capacity > blockBytes) {
        m_bytes.reset();
        grow(blockBytes);
    }
}

char *LineAssembler::space(std::size_t &room)
{
    if (m_capacity - m_size < blockBytes / 2) {
        if (m_capacity < maxLineBytes + blockBytes) {
            grow(std::min(m_capacity * 2, maxLineBytes + blockBytes));
        } else {
            // The unfinished line is longer than any usable record: it is dropped, and so is the rest of it.
            m_base += m_size;
            m_size = 0;
            m_skipping = true;
        }
    }
    room = m_capacity - m_size;
    return m_bytes.get() + m_size;
}

void LineAssembler::seed(std::string_view before)
{
    if (before.size() > checkBytes)
        before = before.substr(before.size() - checkBytes);
    std::memcpy(m_before, before.data(), before.size());
    m_beforeSize = before.size();
}

void LineAssembler::emit(const char *begin, const char *end, LineSink &sink)
{
    if (end > begin && end[-1] == '\r')
        --end;
    if (std::size_t(end - begin) > maxLineBytes)
        sink.overlongLine();
    else if (end > begin)
        sink.line(std::string_view(begin, std::size_t(end - begin)));
}

void LineAssembler::commit(std::size_t size, LineSink &sink)
{
    char *const base = m_bytes.get();
    const std::size_t scanFrom = m_size;
    m_size += size;
    // The parsers may read past a line's end into the padding; what they find there is a line feed, the next
    // line, or zeros.
    std::memset(base + m_size, 0, padding);
    const char *lineStart = base;
    const char *p = base + scanFrom;
    const char *const end = base + m_size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!nl)
            break;
        if (m_skipping) {
            m_skipping = false;
            sink.overlongLine();
        } else {
            emit(lineStart, nl, sink);
        }
        p = nl + 1;
        lineStart = p;
    }
    const std::size_t done = std::size_t(lineStart - base);
    if (done > 0) {
        // Keep the last bytes before the new finished offset, sliding the old ones out.
        if (done >= checkBytes) {
            std::memcpy(m_before, lineStart - checkBytes, checkBytes);
            m_beforeSize = checkBytes;
        } else {
            const std::size_t keep = std::min(m_beforeSize, checkBytes - done);
            std::memmove(m_before, m_before + m_beforeSize - keep, keep);
            std::memcpy(m_before + keep, lineStart - done, done);
            m_beforeSize = keep + done;
        }
        m_base += done;
        m_finishedOffset = m_base;
        m_size -= done;
        std::memmove(base, lineStart, m_size);
    }
    if (m_skipping) {
        // Still inside the long line: nothing of it is kept.
        m_base += m_size;
        m_size = 0;
    }
}

std::string_view LineAssembler::unfinished()
{
    std::memset(m_bytes.get() + m_size, 0, padding);
    if (m_skipping || m_size > maxLineBytes)
        return {};
    std::size_t size = m_size;
    if (size > 0 && m_bytes[size - 1] == '\r')
        --size;
    return std::string_view(m_bytes.get(), size);
}

ZstdLineDecoder::ZstdLineDecoder()
    : m_context(ZSTD_createDCtx())
{
    reset();
}

ZstdLineDecoder::~ZstdLineDecoder()
{
    ZSTD_freeDCtx(m_context);
}

void ZstdLineDecoder::reset()
{
    m_output = 0;
    m_failed = m_context == nullptr;
    m_windowTooLarge = false;
    m_frameComplete = false;
    m_started = false;
    if (m_context) {
        ZSTD_DCtx_reset(m_context, ZSTD_reset_session_and_parameters);
        ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, windowLogMax);
    }
}

ZstdLineDecoder::Failure ZstdLineDecoder::failure() const
{
    if (m_windowTooLarge)
        return Failure::windowTooLarge;
    return finished() ? Failure::none : Failure::damaged;
}

bool ZstdLineDecoder::feed(const void *data, std::size_t size, LineAssembler &lines, LineSink &sink)
{
    if (m_failed)
        return false;
    if (size > 0)
        m_started = true;
    ZSTD_inBuffer in{ data, size, 0 };
    // Runs until the input is used up and the decoder has nothing more to give for it: a full output buffer may
    // hold back more output for the same input.
    bool outputFull = true;
    while (in.pos < in.size || outputFull) {
        std::size_t room = 0;
        char *space = lines.space(room);
        ZSTD_outBuffer out{ space, room, 0 };
        const std::size_t hint = ZSTD_decompressStream(m_context, &out, &in);
        if (ZSTD_isError(hint)) {
            m_failed = true;
            m_windowTooLarge = ZSTD_getErrorCode(hint) == ZSTD_error_frameParameter_windowTooLarge;
            return false;
        }
        m_frameComplete = hint == 0;
        m_output += out.pos;
        outputFull = out.pos == out.size;
        lines.commit(out.pos, sink);
        if (out.pos == 0 && in.pos == in.size)
            break;
    }
    return true;
}

} // namespace tokavane
