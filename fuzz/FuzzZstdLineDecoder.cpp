// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogLineReader.h"
#include "support/ReferenceLines.h"

#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

// What a stream decodes to, bounded, so that a small input that expands enormously is cut off alike on both sides.
constexpr std::size_t outputCap = 256u << 10;

class Collect final : public tokavane::LineSink
{
public:
    void line(std::string_view text) override
    {
        if (text.empty() || text.find('\n') != std::string_view::npos)
            std::abort();
        // The padding after a line is readable.
        volatile char last = text.data()[text.size() + tokavane::LineAssembler::padding - 1];
        (void)last;
        lines.emplace_back(text);
    }
    void overlongLine() override { lines.emplace_back("<overlong>"); }
    std::vector<std::string> lines;
};

// The reference: the whole stream decompressed into one string with the library's plain loop, then split.
bool reference(const std::uint8_t *data, std::size_t size, std::vector<std::string> &lines, bool &capped)
{
    // Kept from input to input, as the decoder under test keeps its own.
    static ZSTD_DCtx *const context = ZSTD_createDCtx();
    ZSTD_DCtx_reset(context, ZSTD_reset_session_and_parameters);
    ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, tokavane::ZstdLineDecoder::windowLogMax);
    static std::string text;
    text.clear();
    static std::vector<char> out(1 << 16);
    capped = false;
    // An empty file is a log with no lines yet, as the decoder takes it.
    if (size == 0)
        return true;
    ZSTD_inBuffer in{ data, size, 0 };
    std::size_t hint = 1;
    bool ok = true;
    while (ok && (in.pos < in.size || hint != 0)) {
        ZSTD_outBuffer o{ out.data(), out.size(), 0 };
        hint = ZSTD_decompressStream(context, &o, &in);
        if (ZSTD_isError(hint)) {
            ok = false;
            break;
        }
        text.append(out.data(), o.pos);
        if (text.size() > outputCap) {
            capped = true;
            break;
        }
        if (o.pos == 0 && in.pos == in.size)
            break;
    }
    if (!ok || capped || hint != 0)
        return false;
    for (std::string_view line : tokavane::test::referenceLines(text))
        lines.emplace_back(line.size() > tokavane::LineAssembler::maxLineBytes ? "<overlong>" : std::string(line));
    return true;
}

} // namespace

// Besides crashes: the decoder, fed the input in pieces of varying size, gives the lines of the whole stream
// decompressed at once, and calls a damaged or cut stream damaged.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    static LineAssembler lines;
    static ZstdLineDecoder decoder;
    Collect sink;
    decoder.reset();
    lines.reset();
    bool valid = true;
    std::size_t at = 0;
    std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
    while (at < size && valid && decoder.outputBytes() <= outputCap) {
        const std::size_t n = std::min(piece, size - at);
        valid = decoder.feed(data + at, n, lines, sink);
        at += n;
        piece = piece * 3 + 1;
    }
    if (decoder.outputBytes() > outputCap)
        return 0;
    const std::string_view rest = lines.unfinished();
    if (!rest.empty())
        sink.line(rest);

    std::vector<std::string> expected;
    bool capped = false;
    const bool whole = reference(data, size, expected, capped);
    if (capped)
        return 0;
    // libzstd reads frames of its pre-1.0 formats only when given them whole, so fed in pieces it may refuse one
    // that a whole read accepts. The tools never write them; for these the two may disagree on a stream's validity.
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    bool legacy = false;
    for (char version = 0x1e; version <= 0x27 && !legacy; ++version)
        legacy = bytes.find(std::string{ version, '\xb5', '\x2f', '\xfd' }) != std::string_view::npos;
    if ((valid && decoder.finished()) != whole && !legacy)
        std::abort();
    if (whole && valid && decoder.finished() && sink.lines != expected)
        std::abort();
    return 0;
}
