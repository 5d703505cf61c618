// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include "core/LineSearch.h"

#include <cstring>

namespace tokavane::LineFilter
{

bool mayContainString(std::string_view line, std::string_view quoted)
{
    return LineSearch::findCandidate(line, quoted) < line.size();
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
        const char *const hit
            = from + LineSearch::findCandidate(std::string_view(from, std::size_t(end - from)), quoted);
        if (hit >= end)
            break;
        while (lines[line].data() + lines[line].size() <= hit)
            ++line;
        const std::string_view l = lines[line];
        // A candidate that starts in a line but reaches past its end was found in the buffer only.
        const std::size_t at = std::size_t(hit - l.data());
        if (hit >= l.data() && LineSearch::isCandidateAt(l, at, quoted)) {
            selected.push_back(static_cast<std::uint32_t>(line));
            from = l.data() + l.size();
            ++line;
        } else {
            from = hit + 1;
        }
    }
}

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

        enum class TypeFound { plain, none, unknown };

        // The first top-level "type" member's value, when it is a plain string met before any object or array
        // value and before any member named as one of `shapes`' objects; `none` when the line has no "type" string
        // (absent, or another JSON type).
        TypeFound firstType(std::string_view &type, std::span<const RecordShape> shapes)
        {
            skipSpace();
            if (!take('{'))
                return TypeFound::unknown;
            for (;;) {
                skipSpace();
                if (take('}'))
                    return TypeFound::none;
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped) || escaped || !colon())
                    return TypeFound::unknown;
                if (key == "type") {
                    if (!peek('"'))
                        return TypeFound::none;
                    if (!string(type, escaped) || escaped)
                        return TypeFound::unknown;
                    return TypeFound::plain;
                }
                for (const RecordShape &shape : shapes) {
                    if (!shape.object.empty() && key == shape.object)
                        return TypeFound::unknown;
                }
                if (!skipValue())
                    return TypeFound::unknown;
                skipSpace();
                if (!take(','))
                    return peek('}') ? TypeFound::none : TypeFound::unknown;
            }
        }

        // Just after the value that firstType() found: verdict() for `shape`, whose type that is.
        Verdict afterType(const RecordShape &shape)
        {
            if (shape.object.empty())
                return Verdict::mayYield;
            for (;;) {
                skipSpace();
                if (!take(','))
                    return peek('}') ? Verdict::cannotYield : Verdict::unknown;
                skipSpace();
                if (take('}'))
                    return Verdict::cannotYield;
                std::string_view key;
                bool escaped = false;
                if (!string(key, escaped) || escaped || !colon())
                    return Verdict::unknown;
                if (key == shape.object) {
                    if (!take('{'))
                        return Verdict::cannotYield; // not an object, or null
                    return nestedType(shape.objectType);
                }
                if (!skipValue())
                    return Verdict::unknown;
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

        // At a '"': the raw text up to the closing quote, the first one not taken by a backslash.
        bool string(std::string_view &text, bool &escaped)
        {
            if (!take('"'))
                return false;
            const char *const start = m_p;
            escaped = false;
            for (const char *from = start;;) {
                const char *const q
                    = from + LineSearch::findQuoteOrBackslash(std::string_view(from, std::size_t(m_end - from)));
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

std::optional<std::string_view> plainType(std::string_view line)
{
    std::string_view type;
    if (Peek(line).firstType(type, {}) != Peek::TypeFound::plain)
        return std::nullopt;
    return type;
}

bool maySelect(std::string_view line, std::span<const RecordShape> shapes)
{
    // Most lines are told apart by their type alone, read once for all the shapes; a shape of that type is then
    // looked at from there on (or every shape from the start, when the type cannot be read plainly).
    std::string_view type;
    Peek peek(line);
    const Peek::TypeFound found = peek.firstType(type, shapes);
    if (found == Peek::TypeFound::none)
        return false;
    bool resumed = false;
    for (const RecordShape &shape : shapes) {
        if (found == Peek::TypeFound::unknown) {
            if (maySelect(line, shape))
                return true;
            continue;
        }
        if (shape.type != type)
            continue;
        if (resumed) {
            // The one pass has moved on: a second shape of the same type is looked at from the start.
            if (maySelect(line, shape))
                return true;
            continue;
        }
        resumed = !shape.object.empty();
        switch (peek.afterType(shape)) {
        case Peek::Verdict::cannotYield:
            break;
        case Peek::Verdict::mayYield:
            return true;
        case Peek::Verdict::unknown:
            if (mayContainString(line, shape.marker))
                return true;
            break;
        }
    }
    return false;
}

void selectLines(
    std::span<const std::string_view> lines, const RecordShape &shape, std::vector<std::uint32_t> &selected)
{
    selectLines(lines, std::span<const RecordShape>(&shape, 1), selected);
}

void selectLines(
    std::span<const std::string_view> lines, std::span<const RecordShape> shapes, std::vector<std::uint32_t> &selected)
{
    selected.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (maySelect(lines[i], shapes))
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

void splitAndSelect(std::string_view text, std::span<const RecordShape> shapes, std::vector<std::string_view> &lines,
    std::vector<std::uint32_t> &selected)
{
    splitLines(text, lines);
    selectLines(lines, shapes, selected);
}

} // namespace tokavane::LineFilter
