// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineSearch.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tokavane::LineSearch
{

namespace
{

    // An escape \u00XY can decode to a letter, a digit, an underscore or a quote only when X is 2 to 7.
    constexpr std::size_t escapeSize = 5;

    inline bool isEscapeAt(const char *p, std::size_t at, std::size_t size)
    {
        return at + escapeSize <= size && p[at] == '\\' && p[at + 1] == 'u' && p[at + 2] == '0' && p[at + 3] == '0'
            && p[at + 4] >= '2' && p[at + 4] <= '7';
    }

    inline bool matchesAt(const char *p, std::string_view quoted)
    {
        for (std::size_t k = 0; k < quoted.size(); ++k) {
            if (p[k] != quoted[k])
                return false;
        }
        return true;
    }

    inline bool isCandidateAt(const char *p, std::size_t at, std::size_t size, std::string_view quoted)
    {
        return isEscapeAt(p, at, size) || (at + quoted.size() <= size && matchesAt(p + at, quoted));
    }

    // Checks every start position in [from, size) one byte at a time.
    std::size_t scalarFind(const char *p, std::size_t from, std::size_t size, std::string_view quoted)
    {
        for (std::size_t i = from; i < size; ++i) {
            if ((p[i] == '\\' || p[i] == quoted[0]) && isCandidateAt(p, i, size, quoted))
                return i;
        }
        return size;
    }

    // The AVX2 loop tests 64 start positions at once (the generic SIMD substring search): a position is a candidate
    // when the first, the middle and the last byte of `quoted` sit at their offsets from it, or when it holds a
    // backslash followed by 'u'; one unaligned load per offset. It stops at the first 64-byte block with a candidate
    // and leaves the confirmation to its caller, so that it calls nothing and keeps its constants in registers. It
    // returns the offset of that block and sets `found` to its candidate mask, or returns where the blocks ended with
    // `found` 0. A block at i reads the bytes [i, i + 128), so that the loop can run while i + 128 <= size for any
    // 2 <= quoted.size() <= 64. Without AVX2, the SSE2 loop below tests 16 positions a round.
#if defined(__x86_64__)
    __attribute__((target("avx2"))) inline __m256i load(const char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    __attribute__((target("avx2"))) std::size_t avx2Blocks(
        const char *p, std::size_t i, std::size_t size, std::string_view quoted, std::uint64_t &found)
    {
        const std::size_t half = quoted.size() / 2;
        const std::size_t last = quoted.size() - 1;
        const __m256i firstByte = _mm256_set1_epi8(quoted[0]);
        const __m256i middleByte = _mm256_set1_epi8(quoted[half]);
        const __m256i lastByte = _mm256_set1_epi8(quoted[last]);
        const __m256i backslash = _mm256_set1_epi8('\\');
        const __m256i u = _mm256_set1_epi8('u');
        const auto half32 = [&](const char *b) __attribute__((target("avx2")))
        {
            const __m256i b0 = load(b);
            const __m256i word = _mm256_and_si256(_mm256_cmpeq_epi8(b0, firstByte),
                _mm256_and_si256(
                    _mm256_cmpeq_epi8(load(b + last), lastByte), _mm256_cmpeq_epi8(load(b + half), middleByte)));
            const __m256i escape
                = _mm256_and_si256(_mm256_cmpeq_epi8(b0, backslash), _mm256_cmpeq_epi8(load(b + 1), u));
            return _mm256_or_si256(word, escape);
        };
        found = 0;
        for (; i + 128 <= size; i += 64) {
            const __m256i lo = half32(p + i);
            const __m256i hi = half32(p + i + 32);
            if (!_mm256_testz_si256(_mm256_or_si256(lo, hi), _mm256_or_si256(lo, hi))) {
                found = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(lo)))
                    | std::uint64_t(std::uint32_t(_mm256_movemask_epi8(hi))) << 32;
                return i;
            }
        }
        return i;
    }

    using BlockFunction = std::size_t (*)(const char *, std::size_t, std::size_t, std::string_view, std::uint64_t &);

    // Runs the block loop, confirms its candidates byte by byte and goes on after a block whose candidates all fail.
    std::size_t blockFind(BlockFunction blocks, const char *p, std::size_t size, std::string_view quoted)
    {
        std::size_t i = 0;
        for (;;) {
            std::uint64_t found = 0;
            i = blocks(p, i, size, quoted, found);
            if (found == 0)
                return scalarFind(p, i, size, quoted);
            while (found != 0) {
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(found));
                if (isCandidateAt(p, at, size, quoted))
                    return at;
                found &= found - 1;
            }
            i += 64;
        }
    }

    inline __m128i load128(const char *p)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }

    std::size_t sse2Find(const char *p, std::size_t size, std::string_view quoted)
    {
        const std::size_t n = quoted.size();
        const std::size_t half = n / 2;
        const std::size_t reach = std::max<std::size_t>(n, 4) - 1;
        const __m128i first = _mm_set1_epi8(quoted[0]);
        const __m128i middle = _mm_set1_epi8(quoted[half]);
        const __m128i last = _mm_set1_epi8(quoted[n - 1]);
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i u = _mm_set1_epi8('u');
        const __m128i zero = _mm_set1_epi8('0');
        std::size_t i = 0;
        for (; i + 16 + reach <= size; i += 16) {
            const char *b = p + i;
            const __m128i b0 = load128(b);
            const __m128i word = _mm_and_si128(_mm_cmpeq_epi8(b0, first),
                _mm_and_si128(_mm_cmpeq_epi8(load128(b + n - 1), last), _mm_cmpeq_epi8(load128(b + half), middle)));
            const __m128i escape
                = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, backslash), _mm_cmpeq_epi8(load128(b + 1), u)),
                    _mm_and_si128(_mm_cmpeq_epi8(load128(b + 2), zero), _mm_cmpeq_epi8(load128(b + 3), zero)));
            auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(word, escape)));
            while (candidates != 0) {
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
                if (isCandidateAt(p, at, size, quoted))
                    return at;
                candidates &= candidates - 1;
            }
        }
        return scalarFind(p, i, size, quoted);
    }

    BlockFunction chooseBlocks()
    {
        return __builtin_cpu_supports("avx2") ? avx2Blocks : nullptr;
    }

    const BlockFunction vectorBlocks = chooseBlocks();
#endif

} // namespace

std::size_t findCandidate(std::string_view text, std::string_view quoted)
{
#if defined(__x86_64__)
    if (quoted.size() >= 2 && quoted.size() <= 64)
        return vectorBlocks ? blockFind(vectorBlocks, text.data(), text.size(), quoted)
                            : sse2Find(text.data(), text.size(), quoted);
#endif
    return quoted.empty() ? 0 : scalarFind(text.data(), 0, text.size(), quoted);
}

bool isCandidateAt(std::string_view text, std::size_t at, std::string_view quoted)
{
    return isCandidateAt(text.data(), at, text.size(), quoted);
}

std::size_t findQuoteOrBackslash(std::string_view text)
{
    const char *p = text.data();
    const char *const end = p + text.size();
#if defined(__x86_64__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        if (found != 0)
            return std::size_t(p - text.data()) + unsigned(__builtin_ctz(unsigned(found)));
    }
#endif
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return std::size_t(p - text.data());
}

} // namespace tokavane::LineSearch
