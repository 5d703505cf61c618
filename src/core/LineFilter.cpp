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

    // The vector loops test 64 start positions at once (the generic SIMD substring search): a position is a candidate
    // when the first, the middle and the last byte of `quoted` sit at their offsets from it, or when it holds a
    // backslash followed by 'u'; one unaligned load per offset. A loop stops at the first 64-byte block with a
    // candidate and leaves the confirmation to its caller, so that it calls nothing and keeps its constants in
    // registers. It returns the offset of that block and sets `found` to its candidate mask, or returns where the
    // blocks ended with `found` 0. A block at i reads the bytes [i, i + 128), so that the loop can run while
    // i + 128 <= size for any 2 <= quoted.size() <= 64.
#if defined(__x86_64__)
    __attribute__((target("avx512bw"))) std::size_t avx512Blocks(
        const char *p, std::size_t i, std::size_t size, std::string_view quoted, std::uint64_t &found)
    {
        const std::size_t half = quoted.size() / 2;
        const std::size_t last = quoted.size() - 1;
        const __m512i firstByte = _mm512_set1_epi8(quoted[0]);
        const __m512i middleByte = _mm512_set1_epi8(quoted[half]);
        const __m512i lastByte = _mm512_set1_epi8(quoted[last]);
        const __m512i backslash = _mm512_set1_epi8('\\');
        const __m512i u = _mm512_set1_epi8('u');
        const auto block = [&](const char *b) __attribute__((target("avx512bw")))
        {
            const __m512i b0 = _mm512_loadu_si512(b);
            __mmask64 word = _mm512_cmpeq_epi8_mask(b0, firstByte);
            word = _mm512_mask_cmpeq_epi8_mask(word, _mm512_loadu_si512(b + last), lastByte);
            word = _mm512_mask_cmpeq_epi8_mask(word, _mm512_loadu_si512(b + half), middleByte);
            __mmask64 escape = _mm512_cmpeq_epi8_mask(b0, backslash);
            escape = _mm512_mask_cmpeq_epi8_mask(escape, _mm512_loadu_si512(b + 1), u);
            return _kor_mask64(word, escape);
        };
        found = 0;
        // Two blocks a round, tested together.
        for (; i + 192 <= size; i += 128) {
            const __mmask64 c0 = block(p + i);
            const __mmask64 c1 = block(p + i + 64);
            if (_kortestz_mask64_u8(c0, c1) == 0) {
                if (c0 != 0) {
                    found = c0;
                    return i;
                }
                found = c1;
                return i + 64;
            }
        }
        for (; i + 128 <= size; i += 64) {
            const __mmask64 c = block(p + i);
            if (c != 0) {
                found = c;
                return i;
            }
        }
        return i;
    }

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
        if (__builtin_cpu_supports("avx512bw"))
            return avx512Blocks;
        if (__builtin_cpu_supports("avx2"))
            return avx2Blocks;
        return nullptr;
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

namespace tokavane::LineFilter
{

namespace
{

    // Reads the start of a line as JSON, taking it for valid: a line that is not valid JSON yields no record, so what
    // is concluded about it does not matter. Only plain keys and strings are compared: replacing invalid UTF-8 changes
    // no ASCII byte, so a string holding no backslash decodes to the wanted ASCII text exactly when its bytes are that
    // text.
    class Peek
    {
    public:
        enum class Verdict { cannotYield, mayYield, unknown };

        explicit Peek(std::string_view line)
            : m_p(line.data())
            , m_end(line.data() + line.size())
        {
        }

        Verdict verdict(const RecordShape &shape)
        {
            skipSpace();
            if (!take('{'))
                return Verdict::unknown;
            bool typeSeen = false;
            bool objectSeen = false;
            for (;;) {
                skipSpace();
                if (take('}'))
                    return Verdict::cannotYield; // no "type", or no object, where one is needed
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped) || escaped || !colon())
                    return Verdict::unknown;
                if (!typeSeen && key == "type") {
                    // The first "type" counts: anything but a string (null included) leaves the record without one.
                    typeSeen = true;
                    const Verdict v = wantedString(shape.type);
                    if (v != Verdict::mayYield)
                        return v;
                    if (shape.object.empty())
                        return Verdict::mayYield;
                } else if (!shape.object.empty() && !objectSeen && key == shape.object) {
                    objectSeen = true;
                    if (!take('{'))
                        return Verdict::cannotYield; // not an object, or null
                    return nestedType(shape.objectType);
                } else if (!skipValue()) {
                    return Verdict::unknown;
                }
                skipSpace();
                if (!take(','))
                    return peek('}') ? Verdict::cannotYield : Verdict::unknown;
            }
        }

    private:
        // Inside the object, after its '{': looks for its first "type". The rest of the line is not read, so a
        // match says only that the record may yield, whatever its own "type" is.
        Verdict nestedType(std::string_view wanted)
        {
            for (;;) {
                skipSpace();
                if (take('}'))
                    return Verdict::cannotYield;
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped) || escaped || !colon())
                    return Verdict::unknown;
                if (key == "type")
                    return wantedString(wanted);
                if (!skipValue())
                    return Verdict::unknown;
                skipSpace();
                if (!take(','))
                    return peek('}') ? Verdict::cannotYield : Verdict::unknown;
            }
        }

        // At a member's value: whether it is the string `wanted`.
        Verdict wantedString(std::string_view wanted)
        {
            if (!peek('"'))
                return Verdict::cannotYield;
            std::string_view value;
            bool escaped = false;
            if (!string(value, escaped) || escaped)
                return Verdict::unknown;
            return value == wanted ? Verdict::mayYield : Verdict::cannotYield;
        }

        void skipSpace()
        {
            while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
                ++m_p;
        }
        bool peek(char c) const { return m_p < m_end && *m_p == c; }
        bool take(char c)
        {
            if (!peek(c))
                return false;
            ++m_p;
            return true;
        }
        bool colon()
        {
            skipSpace();
            if (!take(':'))
                return false;
            skipSpace();
            return m_p < m_end;
        }

        // The first quote or backslash in [p, end), or end.
        static const char *quoteOrBackslash(const char *p, const char *end)
        {
#if defined(__x86_64__)
            const __m128i quote = _mm_set1_epi8('"');
            const __m128i backslash = _mm_set1_epi8('\\');
            for (; end - p >= 16; p += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
                const int found
                    = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
                if (found != 0)
                    return p + __builtin_ctz(unsigned(found));
            }
#endif
            while (p < end && *p != '"' && *p != '\\')
                ++p;
            return p;
        }

        // At a '"': the raw text up to the closing quote, the first one not taken by a backslash.
        bool string(std::string_view &text, bool &escaped)
        {
            if (!take('"'))
                return false;
            const char *const start = m_p;
            escaped = false;
            for (const char *from = start;;) {
                const char *const q = quoteOrBackslash(from, m_end);
                if (q == m_end)
                    return false;
                if (*q == '"') {
                    text = std::string_view(start, std::size_t(q - start));
                    m_p = q + 1;
                    return true;
                }
                escaped = true;
                from = q + 2; // the escaped byte, whatever it is, does not end the string
                if (from >= m_end)
                    return false;
            }
        }

        // A string or a number, true, false or null; an object or an array is not skipped.
        bool skipValue()
        {
            if (peek('"')) {
                std::string_view ignored;
                bool escaped = false;
                return string(ignored, escaped);
            }
            if (peek('{') || peek('['))
                return false;
            while (
                m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' && *m_p != '\t' && *m_p != '\r')
                ++m_p;
            return m_p < m_end;
        }

        const char *m_p;
        const char *m_end;
    };

} // namespace

bool maySelect(std::string_view line, const RecordShape &shape)
{
    switch (Peek(line).verdict(shape)) {
    case Peek::Verdict::cannotYield:
        return false;
    case Peek::Verdict::mayYield:
        return true;
    case Peek::Verdict::unknown:
        break;
    }
    return mayContainString(line, shape.marker);
}

void selectLines(
    std::span<const std::string_view> lines, const RecordShape &shape, std::vector<std::uint32_t> &selected)
{
    selected.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (maySelect(lines[i], shape))
            selected.push_back(static_cast<std::uint32_t>(i));
    }
}

void splitLines(std::string_view text, std::vector<std::string_view> &lines)
{
    lines.clear();
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        const auto *newline = static_cast<const char *>(std::memchr(p, '\n', std::size_t(end - p)));
        const char *stop = newline ? newline : end;
        if (stop > p && stop[-1] == '\r')
            --stop;
        if (stop > p)
            lines.emplace_back(p, std::size_t(stop - p));
        p = newline ? newline + 1 : end;
    }
}

void splitAndSelect(std::string_view text, const RecordShape &shape, std::vector<std::string_view> &lines,
    std::vector<std::uint32_t> &selected)
{
    splitLines(text, lines);
    selectLines(lines, shape, selected);
}

} // namespace tokavane::LineFilter
