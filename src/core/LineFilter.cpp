// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tokavane::LineFilter
{

namespace
{

    // An escape \u00XY can decode to a letter, a digit, an underscore or a quote only when X is 2 to 7.
    constexpr std::size_t escapeSize = 5;

    bool isEscapeAt(const char *p, std::size_t at, std::size_t size)
    {
        return at + escapeSize <= size && p[at] == '\\' && p[at + 1] == 'u' && p[at + 2] == '0' && p[at + 3] == '0'
            && p[at + 4] >= '2' && p[at + 4] <= '7';
    }

    bool isCandidateAt(const char *p, std::size_t at, std::size_t size, std::string_view quoted)
    {
        return isEscapeAt(p, at, size)
            || (at + quoted.size() <= size && std::memcmp(p + at, quoted.data(), quoted.size()) == 0);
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

    // The vector loops test many start positions at once, with one load per byte offset they compare (the
    // generic SIMD substring search: the first, the middle and the last byte of `quoted`, and the four fixed bytes of
    // an escape), and confirm each position that passes byte by byte. A round starting at i reads the bytes
    // [i, i + width + reach) with reach = max(quoted.size(), 4) - 1, so it only runs while those are all in the text.
#if defined(__x86_64__)
    __attribute__((target("avx512bw"))) std::size_t avx512Find(const char *p, std::size_t size, std::string_view quoted)
    {
        const std::size_t n = quoted.size();
        const std::size_t half = n / 2;
        const std::size_t reach = std::max<std::size_t>(n, 4) - 1;
        const __m512i first = _mm512_set1_epi8(quoted[0]);
        const __m512i middle = _mm512_set1_epi8(quoted[half]);
        const __m512i last = _mm512_set1_epi8(quoted[n - 1]);
        const __m512i backslash = _mm512_set1_epi8('\\');
        const __m512i u = _mm512_set1_epi8('u');
        const __m512i zero = _mm512_set1_epi8('0');
        std::size_t i = 0;
        for (; i + 64 + reach <= size; i += 64) {
            const char *b = p + i;
            const __m512i b0 = _mm512_loadu_si512(b);
            __mmask64 word = _mm512_cmpeq_epi8_mask(b0, first);
            word = _mm512_mask_cmpeq_epi8_mask(word, _mm512_loadu_si512(b + n - 1), last);
            word = _mm512_mask_cmpeq_epi8_mask(word, _mm512_loadu_si512(b + half), middle);
            __mmask64 escape = _mm512_cmpeq_epi8_mask(b0, backslash);
            escape = _mm512_mask_cmpeq_epi8_mask(escape, _mm512_loadu_si512(b + 1), u);
            escape = _mm512_mask_cmpeq_epi8_mask(escape, _mm512_loadu_si512(b + 2), zero);
            escape = _mm512_mask_cmpeq_epi8_mask(escape, _mm512_loadu_si512(b + 3), zero);
            std::uint64_t candidates = word | escape;
            while (candidates != 0) {
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctzll(candidates));
                if (isCandidateAt(p, at, size, quoted))
                    return at;
                candidates &= candidates - 1;
            }
        }
        return scalarFind(p, i, size, quoted);
    }

    __attribute__((target("avx2"))) inline __m256i load256(const char *p)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }

    __attribute__((target("avx2"))) std::size_t avx2Find(const char *p, std::size_t size, std::string_view quoted)
    {
        const std::size_t n = quoted.size();
        const std::size_t half = n / 2;
        const std::size_t reach = std::max<std::size_t>(n, 4) - 1;
        const __m256i first = _mm256_set1_epi8(quoted[0]);
        const __m256i middle = _mm256_set1_epi8(quoted[half]);
        const __m256i last = _mm256_set1_epi8(quoted[n - 1]);
        const __m256i backslash = _mm256_set1_epi8('\\');
        const __m256i u = _mm256_set1_epi8('u');
        const __m256i zero = _mm256_set1_epi8('0');
        std::size_t i = 0;
        for (; i + 32 + reach <= size; i += 32) {
            const char *b = p + i;
            const __m256i b0 = load256(b);
            const __m256i word = _mm256_and_si256(_mm256_cmpeq_epi8(b0, first),
                _mm256_and_si256(
                    _mm256_cmpeq_epi8(load256(b + n - 1), last), _mm256_cmpeq_epi8(load256(b + half), middle)));
            const __m256i escape = _mm256_and_si256(
                _mm256_and_si256(_mm256_cmpeq_epi8(b0, backslash), _mm256_cmpeq_epi8(load256(b + 1), u)),
                _mm256_and_si256(_mm256_cmpeq_epi8(load256(b + 2), zero), _mm256_cmpeq_epi8(load256(b + 3), zero)));
            auto candidates = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(word, escape)));
            while (candidates != 0) {
                const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(candidates));
                if (isCandidateAt(p, at, size, quoted))
                    return at;
                candidates &= candidates - 1;
            }
        }
        return scalarFind(p, i, size, quoted);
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

    using FindFunction = std::size_t (*)(const char *, std::size_t, std::string_view);

    FindFunction chooseFind()
    {
        if (__builtin_cpu_supports("avx512bw"))
            return avx512Find;
        if (__builtin_cpu_supports("avx2"))
            return avx2Find;
        return sse2Find;
    }

    const FindFunction vectorFind = chooseFind();
#endif

} // namespace

std::size_t findCandidate(std::string_view text, std::string_view quoted)
{
#if defined(__x86_64__)
    if (!quoted.empty())
        return vectorFind(text.data(), text.size(), quoted);
#endif
    return quoted.empty() ? 0 : scalarFind(text.data(), 0, text.size(), quoted);
}

bool mayContainString(std::string_view line, std::string_view quoted)
{
    return findCandidate(line, quoted) < line.size();
}

void selectLines(std::span<const std::string_view> lines, std::string_view quoted, std::vector<std::uint32_t> &selected)
{
    selected.clear();
    if (lines.empty())
        return;
    const char *const end = lines.back().data() + lines.back().size();
    const char *from = lines.front().data();
    std::size_t line = 0;
    while (from < end) {
        const char *const hit = from + findCandidate(std::string_view(from, std::size_t(end - from)), quoted);
        if (hit >= end)
            break;
        while (lines[line].data() + lines[line].size() <= hit)
            ++line;
        const std::string_view l = lines[line];
        // A candidate that starts in a line but reaches past its end was found in the buffer only.
        const std::size_t at = std::size_t(hit - l.data());
        if (hit >= l.data() && isCandidateAt(l.data(), at, l.size(), quoted)) {
            selected.push_back(static_cast<std::uint32_t>(line));
            from = l.data() + l.size();
            ++line;
        } else {
            from = hit + 1;
        }
    }
}

} // namespace tokavane::LineFilter
