// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/SettingsText.h"

#include "core/JsonText.h"

#include <simdjson.h>

namespace tokavane
{

namespace
{

    // Finds one top-level member of a JSON object by its byte positions and replaces, adds or
    // removes it as text, so the rest of the file keeps its formatting. The constructor first has
    // simdjson check the text, then scan() records where each member's key and value lie; the skip
    // helpers do little checking of their own and rely on that order. value(), withValue() and
    // withoutMember() work from those positions and leave the stored text unchanged, so each edit
    // starts from the original.
    bool isSpace(char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    /// Past the JSON string that starts at `pos` (its opening quote).
    std::size_t skipString(std::string_view text, std::size_t pos)
    {
        // A backslash also skips the character after it, so in "a\"b" the middle quote does not
        // end the string.
        for (++pos; pos < text.size(); ++pos) {
            if (text[pos] == '\\')
                ++pos;
            else if (text[pos] == '"')
                return pos + 1;
        }
        return text.size();
    }

    /// Past the JSON value that starts at `pos`. The text is known to be valid JSON.
    std::size_t skipValue(std::string_view text, std::size_t pos)
    {
        if (text[pos] == '"')
            return skipString(text, pos);
        if (text[pos] == '{' || text[pos] == '[') {
            // One counter serves both braces and brackets, since valid JSON nests them properly.
            // Strings are stepped over whole, so a brace inside one is not counted.
            int depth = 0;
            while (pos < text.size()) {
                const char c = text[pos];
                if (c == '"') {
                    pos = skipString(text, pos);
                    continue;
                }
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return pos + 1;
                ++pos;
            }
            return pos;
        }
        // Numbers, true, false and null have no closing mark; they end at white space, a comma or
        // a closing bracket.
        while (pos < text.size() && !isSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' && text[pos] != ']')
            ++pos;
        return pos;
    }

    std::size_t skipSpace(std::string_view text, std::size_t pos)
    {
        while (pos < text.size() && isSpace(text[pos]))
            ++pos;
        return pos;
    }

    /// The key of a member as the string it stands for (escapes such as \u0041 decoded).
    std::optional<std::string> keyOf(std::string_view quoted)
    {
        if (quoted.find('\\') == std::string_view::npos)
            return std::string(quoted.substr(1, quoted.size() - 2));
        simdjson::dom::parser parser;
        std::string_view s;
        if (parser.parse(simdjson::padded_string(quoted)).get_string().get(s) != simdjson::SUCCESS)
            return std::nullopt;
        return std::string(s);
    }

} // namespace

SettingsText::SettingsText(std::string text, std::string_view key)
    : m_text(std::move(text))
    , m_key(key)
{
    // Blank text is not valid JSON but is accepted as an empty file. No positions are recorded for
    // it, so withValue() has to build a whole object.
    if (skipSpace(m_text, 0) == m_text.size()) {
        m_blank = true;
        return;
    }
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(simdjson::padded_string(m_text)).get(root) != simdjson::SUCCESS) {
        m_problem = Problem::notJson;
        return;
    }
    if (!root.is_object()) {
        m_problem = Problem::notObject;
        return;
    }
    if (!scan(key))
        m_problem = Problem::repeated;
}

bool SettingsText::scan(std::string_view key)
{
    const std::string_view text = m_text;
    std::size_t pos = skipSpace(text, 0);
    m_open = pos;
    pos = skipSpace(text, pos + 1);
    while (pos < text.size() && text[pos] == '"') {
        Member member;
        member.keyBegin = pos;
        const std::size_t keyEnd = skipString(text, pos);
        pos = skipSpace(text, keyEnd);
        pos = skipSpace(text, pos + 1); // the colon
        member.valueBegin = pos;
        member.valueEnd = skipValue(text, pos);
        if (keyOf(text.substr(member.keyBegin, keyEnd - member.keyBegin)) == key) {
            if (m_found)
                return false;
            m_found = m_members.size();
        }
        m_members.push_back(member);
        pos = skipSpace(text, member.valueEnd);
        if (pos < text.size() && text[pos] == ',')
            pos = skipSpace(text, pos + 1);
    }
    // Position of the closing brace; together with m_open it bounds what may be replaced in an
    // object without members.
    m_close = pos;
    return true;
}

std::optional<std::string_view> SettingsText::value() const
{
    if (!m_found)
        return std::nullopt;
    const Member &m = m_members[*m_found];
    return std::string_view(m_text).substr(m.valueBegin, m.valueEnd - m.valueBegin);
}

std::string SettingsText::withValue(std::string_view valueText) const
{
    std::string out = m_text;
    if (m_found) {
        // The key stays as written; only the value is new.
        const Member &m = m_members[*m_found];
        out.replace(m.valueBegin, m.valueEnd - m.valueBegin, valueText);
        return out;
    }
    std::string member;
    JsonText::appendString(member, m_key);
    member.append(": ");
    member.append(valueText);
    if (m_blank)
        return "{\n  " + member + "\n}\n";
    if (m_members.empty()) {
        // Replaces whatever white space stood between the braces, so {} and { } give the same
        // result.
        out.replace(m_open + 1, m_close - (m_open + 1), "\n  " + member + "\n");
        return out;
    }
    // After the last member, set out as the first one is: on a line of its own with its indent, or on the same line.
    const std::string_view lead = std::string_view(m_text).substr(m_open + 1, m_members[0].keyBegin - (m_open + 1));
    std::size_t newline = lead.rfind('\n');
    if (newline != std::string_view::npos && newline > 0 && lead[newline - 1] == '\r')
        --newline;
    // Takes the white space from the last line break before the first key: with "\n  " the
    // separator is ",\n  ", and for {"a": 1} it is ", ". Stepping back over '\r' above keeps
    // Windows line ends whole.
    const std::string separator
        = newline == std::string_view::npos ? std::string(", ") : "," + std::string(lead.substr(newline));
    out.insert(m_members.back().valueEnd, separator + member);
    return out;
}

std::string SettingsText::withoutMember() const
{
    if (!m_found)
        return m_text;
    const std::size_t i = *m_found;
    const Member &m = m_members[i];
    std::string out = m_text;
    if (i > 0) {
        // From the end of the member before it: its comma goes with it.
        const std::size_t from = m_members[i - 1].valueEnd;
        // {"a": 1, "statusLine": x, "b": 2} becomes {"a": 1, "b": 2}; the comma after the member
        // stays and now serves the one before it.
        out.erase(from, m.valueEnd - from);
    } else if (m_members.size() > 1) {
        // The first member goes up to the next key, comma included, so the second takes over its
        // place and indent.
        out.erase(m.keyBegin, m_members[1].keyBegin - m.keyBegin);
    } else {
        // The only member: everything between the braces goes, leaving {}, which uninstall() then
        // tests for.
        out.erase(m_open + 1, m_close - (m_open + 1));
    }
    return out;
}

} // namespace tokavane
