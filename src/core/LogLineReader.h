// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace tokavane
{

/// Receives the lines of a log as they are read.
class LineSink
{
public:
    virtual ~LineSink() = default;
    /// One line, without its line feed and one carriage return before it; never empty. At least
    /// LineAssembler::padding readable bytes follow it. Valid only during the call.
    virtual void line(std::string_view text) = 0;
    /// A line longer than LineAssembler::maxLineBytes, left unread: it takes a line's place all the same.
    virtual void overlongLine() { }
};

/// Splits a stream of bytes into lines in bounded memory: blocks are written straight into its buffer, the complete
/// lines in them are handed to a sink, and only an unfinished line is kept for the next block. Lines are split as
/// LineFilter::splitLines() splits a whole text. Private to the core; used from one thread.
class LineAssembler
{
public:
    static constexpr std::size_t blockBytes = 256 * 1024;
    /// No usable record is this long; a longer line is skipped without keeping it.
    static constexpr std::size_t maxLineBytes = 8 * 1024 * 1024;
    static constexpr std::size_t padding = 64;

    LineAssembler();

    /// Starts a new stream whose first byte is at `offset` of its file.
    void reset(std::uint64_t offset = 0);
    /// Room for the next block: at least `blockBytes / 2` writable bytes.
    char *space(std::size_t &room);
    /// `size` bytes were written at space(); hands the complete lines among them to `sink`.
    void commit(std::size_t size, LineSink &sink);
    /// The unfinished last line, without a line feed after it (empty when the stream ended with one, or when it is
    /// longer than maxLineBytes). Padded like
    /// the lines handed out; valid until the next reset() or commit().
    std::string_view unfinished();
    /// The offset in the file just after the last line feed seen.
    std::uint64_t finishedOffset() const { return m_finishedOffset; }
    /// Up to `checkBytes` bytes just before finishedOffset(), as far as this stream (or seed()) has seen them.
    std::string_view beforeFinished() const { return std::string_view(m_before, m_beforeSize); }
    /// After reset(): the bytes just before the stream's first byte, known from elsewhere.
    void seed(std::string_view before);
    static constexpr std::size_t checkBytes = 256;
    /// Bytes kept in memory for the unfinished line and the block: for bounds checks.
    std::size_t capacity() const { return m_capacity; }

private:
    void grow(std::size_t capacity);
    void emit(const char *begin, const char *end, LineSink &sink);

    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0; // bytes of the unfinished line held at the front
    std::uint64_t m_base = 0; // the offset in the file of the buffer's first byte
    std::uint64_t m_finishedOffset = 0;
    bool m_skipping = false; // inside a line longer than maxLineBytes
    char m_before[checkBytes];
    std::size_t m_beforeSize = 0;
};

/// Streams zstd-compressed bytes (one or more frames) into a LineAssembler, with the window each frame asks for up
/// to a bound. Private to the core; used from one thread.
class ZstdLineDecoder
{
public:
    /// The largest window a frame may ask for, 2^windowLogMax bytes (128 MiB): what `zstd --ultra -22` and `--long`
    /// use when the size is not known ahead. The decoder holds up to that much while it reads such a frame (the
    /// format allows 2 GiB); a frame that asks for more is refused.
    static constexpr int windowLogMax = 27;

    enum class Failure {
        none,
        damaged, ///< not zstd data, or cut short
        windowTooLarge, ///< a frame asks for a window larger than 2^windowLogMax bytes
    };

    ZstdLineDecoder();
    ~ZstdLineDecoder();
    ZstdLineDecoder(const ZstdLineDecoder &) = delete;
    ZstdLineDecoder &operator=(const ZstdLineDecoder &) = delete;

    /// Starts a new stream.
    void reset();
    /// Decompresses `size` bytes of the stream into `lines`; false when they are not valid zstd data.
    bool feed(const void *data, std::size_t size, LineAssembler &lines, LineSink &sink);
    /// True when the stream ended at the end of a frame (so it was not cut short), or was empty, and no error was
    /// seen.
    bool finished() const { return !m_failed && (m_frameComplete || !m_started); }
    /// Why a stream that has ended could not be read; `none` when it is finished().
    Failure failure() const;
    /// Decompressed bytes produced since reset().
    std::uint64_t outputBytes() const { return m_output; }

private:
    ZSTD_DCtx *m_context = nullptr;
    std::uint64_t m_output = 0;
    bool m_failed = false;
    bool m_windowTooLarge = false;
    bool m_frameComplete = true;
    bool m_started = false;
};

} // namespace tokavane
