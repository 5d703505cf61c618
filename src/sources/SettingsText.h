// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{

/// One member of a JSON object's text edited in place, every other byte kept: the order of the members, their
/// spacing and the text of their values stay as the user wrote them.
class SettingsText
{
public:
    enum class Problem {
        none,
        notJson, ///< not strict JSON: comments, trailing commas, a cut-off file
        notObject, ///< JSON, but not an object
        repeated, ///< the member appears more than once
    };

    /// Reads `text` (a file's whole contents; empty or blank reads as an empty object) and finds the top-level
    /// member named `key`.
    SettingsText(std::string text, std::string_view key);

    Problem problem() const { return m_problem; }
    /// The member's value as written, when it is there.
    std::optional<std::string_view> value() const;
    /// Whether the object has no member at all.
    bool isEmptyObject() const { return m_members.empty(); }
    /// Whether the text holds nothing but white space (and so reads as an empty object).
    bool isBlank() const { return m_blank; }

    /// The text with the member's value replaced by `valueText`, or the member added after the last one (on a
    /// line of its own, indented like the first, when the members stand on lines of their own).
    std::string withValue(std::string_view valueText) const;
    /// The text without the member (and the comma that went with it); the text itself when it has none.
    std::string withoutMember() const;

    const std::string &text() const { return m_text; }

private:
    struct Member {
        std::size_t keyBegin = 0;
        std::size_t valueBegin = 0;
        std::size_t valueEnd = 0;
    };

    bool scan(std::string_view key);

    std::string m_text;
    std::string m_key;
    Problem m_problem = Problem::none;
    bool m_blank = false;
    std::size_t m_open = 0; ///< the object's opening brace
    std::size_t m_close = 0; ///< and its closing one
    std::vector<Member> m_members;
    std::optional<std::size_t> m_found; ///< the member's position in m_members
};

} // namespace tokavane
