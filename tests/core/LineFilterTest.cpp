// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LineFilter.h"

#include "core/CodexUsageParser.h"
#include "core/LineSearch.h"
#include "support/ReferenceLines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{
namespace
{

    const std::string needle = "\"assistant\"";

    TEST(LineFilterTest, FindsTheStringOrALetterEscapeAtEveryPosition)
    {
        // Every offset and length around the vector rounds (16, 32 and 64 bytes), so both the vector loops and the
        // byte-wise tail see the needle, a near miss and an escape at their edges.
        for (std::size_t before = 0; before < 200; before += before < 140 ? 1 : 7) {
            for (std::size_t after = 0; after < 20; ++after) {
                const std::string pad1(before, 'x');
                const std::string pad2(after, 'y');
                EXPECT_TRUE(LineFilter::mayContainString(pad1 + needle + pad2, needle)) << before << " " << after;
                EXPECT_EQ(LineSearch::findCandidate(pad1 + needle + pad2, needle), before);
                // \u0061 is 'a', \u005f '_', \u0022 a quote: each could spell the needle.
                for (const char *escape : { "\\u0061", "\\u005F", "\\u0022", "\\u0074" })
                    EXPECT_TRUE(LineFilter::mayContainString(pad1 + escape + pad2, needle)) << before << " " << escape;
                // Escapes that decode to control characters, punctuation or non-ASCII text cannot.
                for (const char *escape :
                    { "\\u001b", "\\u0000", "\\u00e9", "\\u0100", "\\ud83d\\ude00", "\\n\\t\\\"" })
                    EXPECT_FALSE(LineFilter::mayContainString(pad1 + escape + pad2, needle)) << before << " " << escape;
                EXPECT_FALSE(LineFilter::mayContainString(pad1 + "\"assistent\"" + pad2, needle))
                    << before << " " << after;
                EXPECT_FALSE(LineFilter::mayContainString(pad1 + "\"assistant" + pad2, needle))
                    << before << " " << after;
            }
        }
        EXPECT_FALSE(LineFilter::mayContainString("", needle));
        EXPECT_FALSE(LineFilter::mayContainString("\\", needle));
        EXPECT_FALSE(LineFilter::mayContainString("\\u00", needle)); // cut by the end of the line
        EXPECT_TRUE(LineFilter::mayContainString("\\u0066", needle));
    }

    // selectLines() over one buffer picks exactly the lines that mayContainString() accepts one by one, also when a
    // candidate straddles two lines or sits between them.
    TEST(LineFilterTest, SelectsTheSameLinesAsTheLineByLineTest)
    {
        const std::vector<std::string> pieces = { needle, "\"assistant", "assistant\"", "\\u0061", "\\u00", "61",
            "\\u001b", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", std::string(100, 'z'), "\"", "\\", "\r", "\n", "\n",
            "\n" };
        std::mt19937 random(7);
        for (int round = 0; round < 2000; ++round) {
            std::string buffer;
            const int count = int(random() % 80);
            for (int k = 0; k < count; ++k)
                buffer += pieces[random() % pieces.size()];
            buffer.append(64, '\0');
            const std::string_view text(buffer.data(), buffer.size() - 64);
            std::vector<std::string_view> lines = test::referenceLines(text);
            // The scanner's pass gives the same lines, and selects those that maySelect() accepts one by one.
            const LineFilter::RecordShape shape{ needle, "assistant" };
            std::vector<std::string_view> splitLines;
            std::vector<std::uint32_t> splitSelected;
            LineFilter::splitAndSelect(text, shape, splitLines, splitSelected);
            ASSERT_EQ(splitLines, lines) << text;
            std::vector<std::uint32_t> splitExpected;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (LineFilter::maySelect(lines[i], shape))
                    splitExpected.push_back(std::uint32_t(i));
            }
            ASSERT_EQ(splitSelected, splitExpected) << text;
            if (!lines.empty() && random() % 2)
                lines.erase(lines.begin()); // as for a cut tail: bytes before the first line
            std::vector<std::uint32_t> expected;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (LineFilter::mayContainString(lines[i], needle))
                    expected.push_back(std::uint32_t(i));
            }
            std::vector<std::uint32_t> selected{ 99 };
            LineFilter::selectLines(lines, needle, selected);
            ASSERT_EQ(selected, expected) << text;
        }
    }

    // A line is skipped for its first members only where a valid line could not be a usable record; where they do
    // not settle it, the marker does.
    TEST(LineFilterTest, SkipsLinesByTheirFirstMembersOnlyWhenTheyCannotBeRecords)
    {
        const LineFilter::RecordShape codex{ "\"token_count\"", "event_msg", "payload", "token_count" };
        const std::string tc = R"("payload":{"type":"token_count"})";
        struct Row {
            const char *line;
            bool selected;
        };
        const Row rows[] = {
            { R"({"timestamp":"t","type":"event_msg","payload":{"type":"token_count","info":{}}})", true },
            { R"({"timestamp":"t","type":"response_item","payload":{"type":"token_count"}})", false },
            { R"({"timestamp":"t","type":"event_msg","payload":{"type":"agent_message","text":"\"token_count\""}})",
                false },
            { R"( { "type" : "event_msg" , "payload" : { "id" : 1.5e3 , "type" : "token_count" } } )", true },
            { R"({"payload":{"type":"token_count"},"type":"response_item"})", true }, // the rest is left to the parse
            { R"({"payload":{"type":"other"},"type":"event_msg"})", false },
            { R"({"type":null,"type":"event_msg","payload":{"type":"token_count"}})", false }, // the first counts
            { R"({"type":5,"payload":{"type":"token_count"}})", false },
            { R"({"type":"event_msg","payload":null,"payload":{"type":"token_count"}})", false },
            { R"({"type":"event_msg","payload":[{"type":"token_count"}]})", false },
            { R"({"type":"event_msg","payload":{"type":"token_count"})", true }, // cut: the parse rejects it
            { R"({"type":"event_msg"})", false },
            { R"({"type":"event_msg","payload":{}})", false },
            { R"({"note":"say \"type\":\"x\"","type":"event_msg","payload":{"type":"token_count"}})", true },
            { R"({"note":"ends in a backslash \\","type":"event_msg","payload":{"type":"token_count"}})", true },
            // Escapes, or an object or array before the deciding member: the marker decides.
            { R"({"typ\u0065":"response_item","payload":{"type":"token_count"}})", true },
            { R"({"type":"event\u005fmsg","payload":{"type":"token_count"}})", true },
            { R"({"type":"response_item","payload":{"type":"token\u005fcount"}})", false },
            { R"({"meta":{"type":"x"},"type":"response_item","payload":{"type":"token_count"}})", true },
            { R"({"meta":[1],"type":"response_item"})", false },
            { R"(["type","event_msg","token_count"])", true }, // not an object
            { R"(["type","event_msg"])", false },
        };
        for (const Row &row : rows)
            EXPECT_EQ(LineFilter::maySelect(row.line, codex), row.selected) << row.line;

        // Several shapes at once, in one pass over the line's start, select what one pass per shape would.
        std::vector<std::string> lines;
        for (const Row &row : rows)
            lines.emplace_back(row.line);
        for (const char *line : {
                 R"({"timestamp":"t","type":"session_meta","payload":{"id":"r"}})",
                 R"({"timestamp":"t","type":"token_usage_record","payload":{"response_id":"x"}})",
                 R"({"type":"token_usage_record"})",
                 R"({"payload":{"type":"token_count"},"type":"session_meta"})",
                 R"({"payload":5,"type":"event_msg"})",
                 R"({"type":"session_meta"})",
                 R"({"type":"turn_context","payload":{"model":"m"}})",
             })
            lines.emplace_back(line);
        for (const std::string &line : lines) {
            bool any = false;
            for (const LineFilter::RecordShape &shape : CodexUsageParser::lineShapes)
                any = any || LineFilter::maySelect(line, shape);
            EXPECT_EQ(LineFilter::maySelect(line, CodexUsageParser::lineShapes), any) << line;
        }

        const LineFilter::RecordShape claude{ needle, "assistant" };
        EXPECT_TRUE(LineFilter::maySelect(
            R"({"parentUuid":null,"isSidechain":false,"type":"assistant","message":{}})", claude));
        EXPECT_FALSE(
            LineFilter::maySelect(R"({"parentUuid":null,"type":"user","message":{"role":"assistant"}})", claude));
        EXPECT_TRUE(LineFilter::maySelect(R"({"message":{"role":"assistant"},"type":"user"})", claude));
        EXPECT_TRUE(LineFilter::maySelect(R"({"type":"assistan\u0074"})", claude));
        EXPECT_FALSE(LineFilter::maySelect(R"({"type":"assistant\n"})", claude));
    }

} // namespace
} // namespace tokavane
