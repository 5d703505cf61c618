// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tokavane::LineFilter
{

namespace
{

    bool matchesAt(const char *p, std::string_view quoted)
    {
        return std::memcmp(p, quoted.data(), quoted.size()) == 0;
    }

    // Checks every start position in [from, size) one byte at a time.
    bool scalarScan(const char *p, std::size_t from, std::size_t size, std::string_view quoted)
    {
        const std::size_t n = quoted.size();
        for (std::size_t i = from; i < size; ++i) {
            if (p[i] == '\\' && i + 1 < size && p[i + 1] == 'u')
                return true;
            if (p[i] == quoted[0] && i + n <= size && matchesAt(p + i, quoted))
                return true;
        }
        return false;
    }

} // namespace

bool mayContainString(std::string_view line, std::string_view quoted)
{
    const char *p = line.data();
    const std::size_t size = line.size();
    const std::size_t n = quoted.size();
    if (n < 3)
        return scalarScan(p, 0, size, quoted);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Candidates are positions where the first two bytes and the last byte of `quoted` match, or where a
    // backslash is followed by 'u'; each is then confirmed byte by byte. Sixteen start positions per round.
    const __m128i first = _mm_set1_epi8(quoted[0]);
    const __m128i second = _mm_set1_epi8(quoted[1]);
    const __m128i last = _mm_set1_epi8(quoted[n - 1]);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i u = _mm_set1_epi8('u');
    // The widest load of a round reads bytes [i + n - 1, i + n + 15).
    while (i + n + 15 <= size) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
        const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n - 1));
        const __m128i word = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(b0, first), _mm_cmpeq_epi8(b1, second)), _mm_cmpeq_epi8(bl, last));
        const __m128i escape = _mm_and_si128(_mm_cmpeq_epi8(b0, backslash), _mm_cmpeq_epi8(b1, u));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(word, escape)));
        while (mask != 0) {
            const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
            if ((p[at] == '\\' && p[at + 1] == 'u') || matchesAt(p + at, quoted))
                return true;
            mask &= mask - 1;
        }
        i += 16;
    }
#endif
    return scalarScan(p, i, size, quoted);
}

} // namespace tokavane::LineFilter
