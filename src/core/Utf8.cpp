// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/Utf8.h"

#include <cstring>

namespace tokavane
{

// Walks the input once, copying ASCII bytes and complete sequences and writing U+FFFD for whatever
// breaks the rules. The lead byte sets how many continuation bytes must follow and the range
// allowed for the first of them. A lead that fits no case, such as 0x80 or 0xFF, leaves needed at
// 0 and is replaced alone.
std::size_t replaceInvalidUtf8(std::string_view text, char *out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    char *o = out;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            *o++ = char(lead);
            ++i;
            continue;
        }
        int needed = 0;
        unsigned char lower = 0x80;
        unsigned char upper = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                lower = 0xA0; // no overlong forms
            else if (lead == 0xED)
                upper = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                lower = 0x90;
            else if (lead == 0xF4)
                upper = 0x8F; // nothing above U+10FFFF
        }
        std::size_t j = i + 1;
        int seen = 0;
        while (seen < needed && j < size && in[j] >= lower && in[j] <= upper) {
            lower = 0x80;
            upper = 0xBF;
            ++j;
            ++seen;
        }
        if (needed > 0 && seen == needed) {
            std::memcpy(o, in + i, j - i);
            o += j - i;
        } else {
            std::memcpy(o, replacement, 3);
            o += 3;
        }
        // j stops on the first byte that does not fit, which is then read afresh as a lead: E2 82
        // 41 gives one replacement for two bytes, then a plain A.
        i = j;
    }
    return std::size_t(o - out);
}

} // namespace tokavane
