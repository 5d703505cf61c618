// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <zstd.h>

#include <string>

namespace tokavane::test
{

/// `text` compressed as a stream whose size is not known ahead, with a window of 2^windowLog bytes: what
/// `zstd --ultra -22` (a 128 MiB window) or `zstd --long=N` writes from a pipe. Were the size known, the window
/// would shrink to fit it.
inline std::string compressedAsStream(const std::string &text, int windowLog)
{
    ZSTD_CCtx *context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, windowLog);
    std::string out(ZSTD_compressBound(text.size()) + 64, '\0');
    ZSTD_outBuffer output{ out.data(), out.size(), 0 };
    ZSTD_inBuffer input{ text.data(), text.size(), 0 };
    ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue);
    ZSTD_inBuffer rest{ nullptr, 0, 0 };
    while (ZSTD_compressStream2(context, &output, &rest, ZSTD_e_end) > 0) { }
    ZSTD_freeCCtx(context);
    out.resize(output.pos);
    return out;
}

} // namespace tokavane::test
