// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>

namespace tokavane
{

/// Copies `in` to `out`, replacing each maximal invalid UTF-8 subsequence by U+FFFD (the Unicode recommendation,
/// also the WHATWG decoder's): a lead byte followed by too few continuation bytes is one replacement, each stray
/// byte another. ASCII bytes are never changed, moved into or out of a replacement, so splitting text at line
/// feeds before or after the replacement gives the same lines. `out` must hold 3 bytes per input byte.
/// Returns the number of bytes written. Private to the core.
std::size_t replaceInvalidUtf8(std::string_view in, char *out);

} // namespace tokavane
