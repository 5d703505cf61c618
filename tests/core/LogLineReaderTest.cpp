// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogLineReader.h"

#include "ZstdStream.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tokavane;
using tokavane::test::compressedAsStream;

namespace
{

// Checks how bytes that arrive in arbitrary pieces become whole lines, first from plain text and
// then out of zstd frames. A sink gathers the delivered lines in order, and table rows compare
// them with lists worked out by hand. Plain text goes through the assembler's cycle of space, copy
// and commit; compressed bytes go to the decoder, which is handed an assembler and a sink. Each
// run resets new objects, so no row depends on the one before.
class Collect final : public LineSink
{
public:
    void line(std::string_view text) override { lines.emplace_back(text); }
    // Leaves a mark in the list, so a row can tell where among its neighbours the dropped line
    // stood.
    void overlongLine() override { lines.emplace_back("<overlong>"); }
    std::vector<std::string> lines;
};

/// Feeds `text` through an assembler in blocks of `block` bytes; the unfinished last line is added in brackets.
std::vector<std::string> assemble(
    const std::string &text, std::size_t block, std::uint64_t *finished = nullptr, std::string *before = nullptr)
{
    LineAssembler lines;
    Collect sink;
    // A start other than 0 shows up an offset counted from the text alone.
    lines.reset(1000);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t room = 0;
        char *space = lines.space(room);
        // The room offered may be smaller than the block, and the last piece is whatever remains;
        // copying more would overrun one or the other.
        const std::size_t n = std::min({ room, block, text.size() - at });
        std::memcpy(space, text.data() + at, n);
        lines.commit(n, sink);
        at += n;
    }
    if (const std::string_view rest = lines.unfinished(); !rest.empty())
        sink.lines.push_back("[" + std::string(rest) + "]");
    if (finished)
        *finished = lines.finishedOffset();
    if (before)
        *before = std::string(lines.beforeFinished());
    return sink.lines;
}

} // namespace

TEST(LineAssembler, SplitsAsAWholeTextIsSplit)
{
    const std::string longLine(3 * LineAssembler::blockBytes + 17, 'x');
    const std::string overlong(LineAssembler::maxLineBytes + LineAssembler::blockBytes, 'y');
    struct Row {
        const char *what;
        std::string text;
        std::vector<std::string> lines;
        // Counts every byte through the last newline, blank lines and CRs included: the 11 bytes
        // of the CRLF row give 1011, while "a\nbc" stops at 1002.
        std::uint64_t finished; // after the offset 1000 the stream starts at
    };
    const Row rows[] = {
        { "plain", "a\nb\n", { "a", "b" }, 1004 },
        { "blank lines, CRLF, one CR stripped", "\n\na\r\n\r\nb\r\r\n", { "a", "b\r" }, 1011 },
        { "an unfinished last line", "a\nbc", { "a", "[bc]" }, 1002 },
        { "an unfinished line ending in CR", "a\nb\r", { "a", "[b]" }, 1002 },
        { "a line over several blocks", "a\n" + longLine + "\nb\n", { "a", longLine, "b" },
            1000 + 2 + longLine.size() + 3 },
        { "a line too long to keep takes its place", "a\n" + overlong + "\nb\n", { "a", "<overlong>", "b" },
            1000 + 2 + overlong.size() + 3 },
        { "and when unfinished is left out", "a\n" + overlong, { "a" }, 1002 },
    };
    for (const Row &row : rows) {
        for (const std::size_t block : { std::size_t(1), std::size_t(7), std::size_t(1) << 20 }) {
            // Feeding the very long texts byte by byte would take a commit for each byte, so they
            // run only with the larger blocks.
            if (block == 1 && row.text.size() > 100000)
                continue;
            SCOPED_TRACE(testing::Message() << row.what << ", blocks of " << block);
            std::uint64_t finished = 0;
            const std::vector<std::string> got = assemble(row.text, block, &finished);
            // Compared as a bool so that a failure prints sizes, not the huge lines themselves.
            EXPECT_TRUE(got == row.lines)
                << got.size() << " lines, the last " << (got.empty() ? 0 : got.back().size()) << " bytes long";
            EXPECT_EQ(finished, row.finished);
        }
    }

    // The bytes just before the finished offset, kept across blocks.
    std::string before;
    // The finished part is 303 bytes long and its last 256 are expected back: 253 of 'p' and the 3
    // of "\nq\n". The unfinished 'r' is not among them.
    assemble(std::string(300, 'p') + "\nq\nr", 5, nullptr, &before);
    EXPECT_TRUE(before == std::string(253, 'p') + "\nq\n") << before.size();
    assemble("s\nt", 1, nullptr, &before);
    EXPECT_EQ(before, "s\n");
}

TEST(ZstdLineDecoder, ReadsFramesAndRefusesDamage)
{
    const auto compress = [](const std::string &text) {
        std::string out(ZSTD_compressBound(text.size()), '\0');
        out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
        return out;
    };
    // The first frame ends inside a line, so "b" has to wait for the "c\n" of the second to come
    // out as "bc".
    const std::string two = compress("a\nb") + compress("c\n");
    std::string cut = compress(std::string(5000, 'z') + "\n");
    cut.resize(cut.size() - 4);
    using Failure = ZstdLineDecoder::Failure;
    struct Row {
        const char *what;
        std::string bytes;
        Failure failure;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        { "two frames, the line across them", two, Failure::none, { "a", "bc" } },
        { "a 128 MiB window", compressedAsStream("d\ne\n", ZstdLineDecoder::windowLogMax), Failure::none,
            { "d", "e" } },
        { "empty", "", Failure::none, {} },
        { "an empty frame", compress(""), Failure::none, {} },
        { "cut short", cut, Failure::damaged, {} },
        { "not zstd", "{\"a\":1}\n", Failure::damaged, {} },
        { "a window beyond the bound", compressedAsStream("f\n", ZstdLineDecoder::windowLogMax + 1),
            Failure::windowTooLarge, {} },
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LineAssembler lines;
        ZstdLineDecoder decoder;
        Collect sink;
        lines.reset();
        decoder.reset();
        bool ok = true;
        // Steps of 3 bytes split even the 4-byte magic number that opens a zstd frame. Feeding
        // stops at the first refusal.
        for (std::size_t at = 0; at < row.bytes.size() && ok; at += 3)
            ok = decoder.feed(row.bytes.data() + at, std::min<std::size_t>(3, row.bytes.size() - at), lines, sink);
        // Input cut short is still a valid beginning, so the end has to be asked about through
        // finished() before failure() is read.
        EXPECT_EQ(ok && decoder.finished(), row.failure == Failure::none);
        EXPECT_EQ(decoder.failure(), row.failure);
        EXPECT_EQ(sink.lines, row.lines);
    }
}
