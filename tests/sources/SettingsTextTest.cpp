// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/SettingsText.h"

#include <gtest/gtest.h>

#include <vector>

namespace tokavane
{
namespace
{

    // Inserted into the settings as it stands, so the tests can compare it as text with the value
    // read back.
    constexpr std::string_view ours = R"({"type": "command", "command": "'/bin/tokavane' statusline"})";

    // Each settings text gains the member and loses it again byte for byte, and keeps every other byte meanwhile.
    TEST(SettingsTextTest, AddsAndRemovesTheMemberKeepingEveryOtherByte)
    {
        struct Case {
            const char *name;
            std::string text;
            std::string withMember;
        };
        // Strings holding a brace or a comma are included because a search for the end of a member
        // must not stop at them. The new member takes over the indentation and the line ends of
        // its neighbours.
        const std::vector<Case> cases = {
            { "members on lines of their own", "{\n    \"model\": \"opus\",\n    \"env\": {\"A\": \"}\"}\n}\n",
                "{\n    \"model\": \"opus\",\n    \"env\": {\"A\": \"}\"}" + std::string(",\n    \"statusLine\": ")
                    + std::string(ours) + "\n}\n" },
            { "on one line", R"({"a": [1, {"b": "x,y"}], "c": null})",
                R"({"a": [1, {"b": "x,y"}], "c": null, "statusLine": )" + std::string(ours) + "}" },
            { "tabs and CRLF", "{\r\n\t\"a\": 1\r\n}",
                "{\r\n\t\"a\": 1,\r\n\t\"statusLine\": " + std::string(ours) + "\r\n}" },
        };
        for (const Case &c : cases) {
            const SettingsText before(c.text, "statusLine");
            ASSERT_EQ(before.problem(), SettingsText::Problem::none) << c.name;
            EXPECT_FALSE(before.value()) << c.name;
            // Returns a new text and leaves the object as it was, so the result is read by a
            // second object below.
            const std::string added = before.withValue(ours);
            EXPECT_EQ(added, c.withMember) << c.name;
            const SettingsText after(added, "statusLine");
            EXPECT_EQ(after.value(), ours) << c.name;
            // Compared with the original text, so the added comma and line break have to go
            // together with the member.
            EXPECT_EQ(after.withoutMember(), c.text) << c.name;
        }
    }

    TEST(SettingsTextTest, ReplacesOrRemovesAMemberWherePlaced)
    {
        // Spread over several lines, so the end of the value cannot be found by looking for the
        // end of a line.
        const std::string mine = "{\n  \"type\": \"command\",\n  \"command\": \"~/bin/line.sh\"\n}";
        struct Case {
            const char *name;
            std::string text;
            std::string replaced;
            std::string removed;
        };
        const std::vector<Case> cases = {
            { "first", "{\"statusLine\": " + mine + ",\n \"a\": 1}", "{\"statusLine\": X,\n \"a\": 1}", "{\"a\": 1}" },
            { "middle", "{\"a\": 1, \"statusLine\": " + mine + ", \"b\": 2}", "{\"a\": 1, \"statusLine\": X, \"b\": 2}",
                "{\"a\": 1, \"b\": 2}" },
            { "last", "{\"a\": 1,\n\"statusLine\" :  " + mine + "\n}", "{\"a\": 1,\n\"statusLine\" :  X\n}",
                "{\"a\": 1\n}" },
            { "alone", "{ \"statusLine\": " + mine + " }", "{ \"statusLine\": X }", "{}" },
            { "key written with an escape", "{\"status\\u004cine\": 1}", "{\"status\\u004cine\": X}", "{}" },
        };
        for (const Case &c : cases) {
            const SettingsText text(c.text, "statusLine");
            ASSERT_EQ(text.problem(), SettingsText::Problem::none) << c.name;
            // The placeholder is not JSON; the value is put in as given, which makes its place
            // easy to see in the expected text.
            EXPECT_EQ(text.withValue("X"), c.replaced) << c.name;
            EXPECT_EQ(text.withoutMember(), c.removed) << c.name;
        }
        // A member of a nested object is not the top-level one.
        EXPECT_FALSE(SettingsText(R"({"x": {"statusLine": 1}})", "statusLine").value());
    }

    TEST(SettingsTextTest, EmptyTextsStartAnObject)
    {
        // No text, only white space, and objects without members all count as an empty object and
        // not as a problem.
        for (const char *text : { "", " \n", "{}", "{\n}" }) {
            const SettingsText empty(text, "statusLine");
            ASSERT_EQ(empty.problem(), SettingsText::Problem::none) << text;
            EXPECT_TRUE(empty.isEmptyObject());
            const std::string added = empty.withValue("1");
            // Read back instead of compared as text, because the layout may differ with the white
            // space that was there.
            EXPECT_EQ(SettingsText(added, "statusLine").value(), "1") << added;
        }
        // With nothing to imitate, the object is laid out with an indentation of two spaces and a
        // line break at the end.
        EXPECT_EQ(SettingsText("", "statusLine").withValue("1"), "{\n  \"statusLine\": 1\n}\n");
    }

    TEST(SettingsTextTest, RefusesWhatIsNotStrictJson)
    {
        // Text left open or followed by more text is not JSON, while a list or a string is valid
        // JSON of the wrong kind. A repeated member has a problem of its own, since it would be
        // unclear which of the two to replace.
        const std::vector<std::pair<std::string, SettingsText::Problem>> cases = {
            { "{\n  // my settings\n  \"a\": 1\n}", SettingsText::Problem::notJson },
            { "{\"a\": 1,}", SettingsText::Problem::notJson },
            { "{\"a\": 1", SettingsText::Problem::notJson },
            { "{\"a\": 1} {}", SettingsText::Problem::notJson },
            { "[1]", SettingsText::Problem::notObject },
            { "\"text\"", SettingsText::Problem::notObject },
            { "{\"statusLine\": 1, \"statusLine\": 2}", SettingsText::Problem::repeated },
        };
        for (const auto &[text, problem] : cases)
            EXPECT_EQ(SettingsText(text, "statusLine").problem(), problem) << text;
    }

} // namespace
} // namespace tokavane
