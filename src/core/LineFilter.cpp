// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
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

#if defined(__x86_64__)
    // Bit j of each mask tells whether byte j of a 64-byte block is the quote that opens and closes `quoted`, the
    // middle byte of `quoted`, a backslash, or a 'u'.
    struct BlockMasks {
        std::uint64_t quote;
        std::uint64_t middle;
        std::uint64_t backslash;
        std::uint64_t u;
    };

    __attribute__((target("avx2"))) inline std::uint64_t avx2Mask(__m256i lo, __m256i hi, char c)
    {
        const __m256i v = _mm256_set1_epi8(c);
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, v)))
            | static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, v))))
            << 32;
    }

    __attribute__((target("avx2"))) inline BlockMasks avx2Masks(const char *p, char quote, char middle)
    {
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        return { avx2Mask(lo, hi, quote), avx2Mask(lo, hi, middle), avx2Mask(lo, hi, '\\'), avx2Mask(lo, hi, 'u') };
    }

    __attribute__((target("avx512bw"))) inline BlockMasks avx512Masks(const char *p, char quote, char middle)
    {
        const __m512i b = _mm512_loadu_si512(p);
        return { _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(quote)),
            _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(middle)), _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('\\')),
            _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('u')) };
    }

    // The masks of the block shifted down by `s` bits, filled from the next block.
    constexpr std::uint64_t shifted(std::uint64_t current, std::uint64_t next, unsigned s)
    {
        return (current >> s) | (next << (64 - s));
    }

// One 64-byte block per round: a start position is a candidate when the quote, the middle byte and the closing
// quote of `quoted` sit at their offsets from it, or when it holds a backslash followed by 'u'. Candidates are
// confirmed byte by byte. Needs 3 <= quoted.size() <= 64. A macro, so that each instruction set gets its own
// copy with the block reader inlined.
#define TOKAVANE_BLOCK_SCAN(masksAt)                                                                                   \
    const std::size_t n = quoted.size();                                                                               \
    const auto half = static_cast<unsigned>(n / 2);                                                                    \
    const auto last = static_cast<unsigned>(n - 1);                                                                    \
    std::size_t i = 0;                                                                                                 \
    if (size >= 128) {                                                                                                 \
        BlockMasks current = masksAt(p, quoted[0], quoted[half]);                                                      \
        /* The round for the block at i reads the block at i + 64 as well. */                                          \
        for (; i + 128 <= size; i += 64) {                                                                             \
            const BlockMasks next = masksAt(p + i + 64, quoted[0], quoted[half]);                                      \
            std::uint64_t candidates = (current.quote & shifted(current.quote, next.quote, last)                       \
                                           & shifted(current.middle, next.middle, half))                               \
                | (current.backslash & shifted(current.u, next.u, 1));                                                 \
            while (candidates != 0) {                                                                                  \
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(candidates));                      \
                if ((p[at] == '\\' && p[at + 1] == 'u') || matchesAt(p + at, quoted))                                  \
                    return true;                                                                                       \
                candidates &= candidates - 1;                                                                          \
            }                                                                                                          \
            current = next;                                                                                            \
        }                                                                                                              \
    }                                                                                                                  \
    return scalarScan(p, i, size, quoted);

    __attribute__((target("avx512bw"))) bool avx512Scan(const char *p, std::size_t size, std::string_view quoted)
    {
        TOKAVANE_BLOCK_SCAN(avx512Masks)
    }

    __attribute__((target("avx2"))) bool avx2Scan(const char *p, std::size_t size, std::string_view quoted)
    {
        TOKAVANE_BLOCK_SCAN(avx2Masks)
    }

#undef TOKAVANE_BLOCK_SCAN

    const bool hasAvx512 = __builtin_cpu_supports("avx512bw");
    const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

} // namespace

bool mayContainString(std::string_view line, std::string_view quoted)
{
    const char *p = line.data();
    const std::size_t size = line.size();
    const std::size_t n = quoted.size();
    if (n < 3)
        return scalarScan(p, 0, size, quoted);
    std::size_t i = 0;
#if defined(__x86_64__)
    if (n <= 64 && hasAvx512)
        return avx512Scan(p, size, quoted);
    if (n <= 64 && hasAvx2)
        return avx2Scan(p, size, quoted);
    // Candidates are positions where the first, the middle and the last byte of `quoted` match, or where a
    // backslash is followed by 'u'; each is then confirmed byte by byte. Sixteen start positions per round.
    const __m128i first = _mm_set1_epi8(quoted[0]);
    const __m128i middle = _mm_set1_epi8(quoted[n / 2]);
    const __m128i last = _mm_set1_epi8(quoted[n - 1]);
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i u = _mm_set1_epi8('u');
    // The widest load of a round reads bytes [i + n - 1, i + n + 15).
    while (i + n + 15 <= size) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 1));
        const __m128i bm = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n / 2));
        const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + n - 1));
        const __m128i word = _mm_and_si128(
            _mm_and_si128(_mm_cmpeq_epi8(b0, first), _mm_cmpeq_epi8(bm, middle)), _mm_cmpeq_epi8(bl, last));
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
