// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClaudeUsageParser.h"

#include "core/ISO8601.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tokavane
{
namespace
{

    // The cached field counts cache reads alone; tokens that create a cache entry show up just in
    // the total. The zero defaults let Counts{} stand for an accepted record with an empty usage
    // object.
    struct Counts {
        std::int64_t input = 0;
        std::int64_t output = 0;
        std::int64_t cached = 0;
        std::int64_t total = 0;
        std::optional<std::string> model;
    };

    struct Case {
        const char *name;
        std::string line;
        // Empty means the line must yield no sample at all, which is not the same as a sample
        // whose counts are zero.
        std::optional<Counts> expected;
    };

    // Its total is 3 + 100 + 2000 + 40 = 2143. The cases also derive broken lines from it by
    // cutting the last brace, adding a character or wrapping it in an array, so it has to be valid
    // by itself.
    const std::string full = R"({"parentUuid":null,"isSidechain":false,"type":"assistant","message":{"id":"msg_1",)"
                             R"("model":"claude-sonnet-4","role":"assistant","usage":{"input_tokens":3,)"
                             R"("cache_creation_input_tokens":100,"cache_read_input_tokens":2000,"output_tokens":40,)"
                             R"("service_tier":"standard"}},"timestamp":"2025-06-01T10:00:00.123Z"})";

    // The usage text is pasted in unquoted, so a case can pass null or an array as easily as an
    // object. The extra text lands after the message at the top level of the record and must bring
    // its own leading comma.
    std::string assistant(const std::string &usage, const std::string &extra = {})
    {
        return R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"usage":)" + usage + "}" + extra
            + "}";
    }

    TEST(ClaudeUsageParserTest, ReadsRecordsStrictly)
    {
        // A null count is taken as absent, but a count of the wrong form refuses the record: 12.0
        // and 1e3 are rejected although their values are whole, and 9223372036854775808 is one
        // above the largest int64. A sum past that limit is different: 9223372036854775807 + 5
        // stays at the maximum and the record is kept.
        const Case cases[] = {
            { "full record", full, Counts{ 3, 40, 2000, 2143, "claude-sonnet-4" } },
            { "only input", assistant(R"({"input_tokens":5})"), Counts{ 5, 0, 0, 5, {} } },
            { "cache creation counts only in the total", assistant(R"({"cache_creation_input_tokens":100})"),
                Counts{ 0, 0, 0, 100, {} } },
            { "empty usage", assistant("{}"), Counts{} },
            { "null counts are absent", assistant(R"({"input_tokens":null,"output_tokens":2})"),
                Counts{ 0, 2, 0, 2, {} } },
            { "unknown keys of any type are ignored",
                assistant(R"({"input_tokens":1,"extra":[1,{"x":"y"}]})", R"(,"x":1.5)"), Counts{ 1, 0, 0, 1, {} } },
            { "sum saturates", assistant(R"({"input_tokens":9223372036854775807,"output_tokens":5})"),
                Counts{ INT64_MAX, 5, 0, INT64_MAX, {} } },
            { "user record with usage", R"({"type":"user","timestamp":"2025-06-01T10:00:00Z","message":{"usage":{}}})",
                std::nullopt },
            { "type is case-sensitive",
                R"({"type":"Assistant","timestamp":"2025-06-01T10:00:00Z","message":{"usage":{}}})", std::nullopt },
            { "usage null", assistant("null"), std::nullopt },
            { "message null", R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":null})",
                std::nullopt },
            { "no message", R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z"})", std::nullopt },
            { "count as string", assistant(R"({"output_tokens":"7"})"), std::nullopt },
            { "count with zero fraction", assistant(R"({"output_tokens":12.0})"), std::nullopt },
            { "count with exponent", assistant(R"({"output_tokens":1e3})"), std::nullopt },
            { "count above int64", assistant(R"({"output_tokens":9223372036854775808})"), std::nullopt },
            { "usage as array", assistant("[]"), std::nullopt },
            { "model as number",
                R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"model":4,"usage":{}}})",
                std::nullopt },
            { "id as number",
                R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"id":4,"usage":{}}})",
                std::nullopt },
            { "negative total", assistant(R"({"input_tokens":-5})"), std::nullopt },
            { "time stamp unreadable", R"({"type":"assistant","timestamp":"never","message":{"usage":{}}})",
                std::nullopt },
            { "time stamp null", R"({"type":"assistant","timestamp":null,"message":{"usage":{}}})", std::nullopt },
            { "time stamp as number", R"({"type":"assistant","timestamp":1,"message":{"usage":{}}})", std::nullopt },
            { "no type", R"({"timestamp":"2025-06-01T10:00:00Z","message":{"usage":{}}})", std::nullopt },
            { "invalid JSON", full.substr(0, full.size() - 1), std::nullopt },
            { "trailing garbage", full + "x", std::nullopt },
            { "not an object", "[" + full + "]", std::nullopt },
            // Escapes decode before matching, keys included; the quick skip of lines must not lose these.
            { "escaped type value",
                R"({"type":"\u0061ssistant","timestamp":"2025-06-01T10:00:00Z","message":{"usage":{}}})", Counts{} },
            { "escaped keys",
                R"({"t\u0079pe":"assistant","timestamp":"2025-06-01T10:00:00Z","m\u0065ssage":{"usage":{"input\u005ftokens":5}}})",
                Counts{ 5, 0, 0, 5, {} } },
            { "escaped upper-case type",
                R"({"type":"\u0041ssistant","timestamp":"2025-06-01T10:00:00Z","message":{"usage":{}}})",
                std::nullopt },
            { "escaped model",
                R"({"type":"assistant","timestamp":"2025-06-01T10:00:00Z","message":{"model":"c\u00e9\n","usage":{}}})",
                Counts{ 0, 0, 0, 0, "c\xc3\xa9\n" } },
        };
        for (const Case &c : cases) {
            // Each line is parsed alone, so records with the same message id, such as those built
            // from the full one, cannot merge across cases.
            const std::vector<UsageSample> samples = ClaudeUsageParser::parse(std::vector<std::string>{ c.line });
            if (!c.expected) {
                EXPECT_TRUE(samples.empty()) << c.name;
                continue;
            }
            // A fatal check, because the reference taken next needs one element. It ends the whole
            // loop, so later cases do not run after such a failure.
            ASSERT_EQ(samples.size(), 1u) << c.name;
            const UsageSample &s = samples.front();
            EXPECT_EQ(s.provider, Provider::claude) << c.name;
            EXPECT_EQ(s.inputTokens, c.expected->input) << c.name;
            EXPECT_EQ(s.outputTokens, c.expected->output) << c.name;
            EXPECT_EQ(s.cachedInputTokens, c.expected->cached) << c.name;
            // Claude records carry no separate reasoning count in these inputs, so the field must
            // stay zero, not borrow from the output count.
            EXPECT_EQ(s.reasoningTokens, 0) << c.name;
            EXPECT_EQ(s.totalTokens, c.expected->total) << c.name;
            EXPECT_EQ(s.model, c.expected->model) << c.name;
            EXPECT_EQ(s.confidence, MeasurementConfidence::observed) << c.name;
        }
    }

    // The kinds a price needs, and the folder and session, are read beside the counts. They only add detail: one of
    // another JSON type is taken as absent and the record still counts.
    TEST(ClaudeUsageParserTest, ReadsTokenKindsWithTheSessionAndItsFolder)
    {
        // Left without its braces so that a row can append a cache_creation object before closing
        // it. The four counts again add up to 2143.
        const std::string counts = R"("input_tokens":3,"output_tokens":40,"cache_read_input_tokens":2000,)"
                                   R"("cache_creation_input_tokens":100)";
        struct Row {
            const char *name;
            std::string line;
            // The order is input, output, cache creation for five minutes, cache creation for one
            // hour, cache reads. The first row's { 3, 40, 30, 70, 2000 } splits the 100 creation
            // tokens into 30 and 70.
            TokenKinds kinds;
            std::optional<std::string> project;
            std::optional<std::string> session;
        };
        // When no lifetime can be read, all 100 creation tokens go to the five-minute kind; this
        // covers both a missing split and one whose value is a string. If one lifetime is given,
        // as with 100 for one hour, the other is zero and nothing is moved to it.
        const Row rows[] = {
            { "split by cache lifetime",
                assistant("{" + counts
                        + R"(,"cache_creation":{"ephemeral_5m_input_tokens":30,"ephemeral_1h_input_tokens":70}})",
                    R"(,"cwd":"/home/u/work","sessionId":"s-1")"),
                TokenKinds{ 3, 40, 30, 70, 2000 }, "/home/u/work", "s-1" },
            { "no split: all of it for five minutes", assistant("{" + counts + "}"), TokenKinds{ 3, 40, 100, 0, 2000 },
                {}, {} },
            { "one lifetime given", assistant("{" + counts + R"(,"cache_creation":{"ephemeral_1h_input_tokens":100}})"),
                TokenKinds{ 3, 40, 0, 100, 2000 }, {}, {} },
            { "split and places of other types are absent",
                assistant("{" + counts + R"(,"cache_creation":{"ephemeral_5m_input_tokens":"30"}})",
                    R"(,"cwd":7,"sessionId":null)"),
                TokenKinds{ 3, 40, 100, 0, 2000 }, {}, {} },
        };
        for (const Row &row : rows) {
            const std::vector<UsageSample> samples = ClaudeUsageParser::parse(std::vector<std::string>{ row.line });
            ASSERT_EQ(samples.size(), 1u) << row.name;
            // The split describes tokens already counted in cache_creation_input_tokens. Adding it
            // to the sum would give 2243 in the first row, so the total must be the same for every
            // row.
            EXPECT_EQ(samples[0].totalTokens, 2143) << row.name;
            EXPECT_EQ(samples[0].kinds, row.kinds) << row.name;
            EXPECT_EQ(samples[0].project, row.project) << row.name;
            EXPECT_EQ(samples[0].sessionId, row.session) << row.name;
        }
    }

    // The id and model are pasted in raw, without JSON escaping. That lets a test pass a backslash
    // escape or invalid bytes through to the parser, but a quote in them would break the line.
    std::string line(const char *id, const char *timestamp, int output, const char *model = "m")
    {
        std::string s = R"({"type":"assistant","timestamp":")" + std::string(timestamp) + R"(","message":{)";
        // A null id leaves the key out altogether, which is what sends the parser to its fallback
        // key.
        if (id)
            s += R"("id":")" + std::string(id) + R"(",)";
        return s + R"("model":")" + model + R"(","usage":{"output_tokens":)" + std::to_string(output) + "}}}";
    }

    // Lines sharing a message id collapse into the one with the largest total, and the survivors
    // are then ordered by time. The input is deliberately out of order so that both steps are
    // visible in the result.
    TEST(ClaudeUsageParserTest, KeepsTheLargestRecordPerMessageAndSortsByTime)
    {
        const std::vector<std::string> lines{
            line("msg_a", "2025-06-01T10:00:03Z", 10, "first"),
            line("msg_a", "2025-06-01T10:00:04Z", 30, "second"),
            line("msg_a", "2025-06-01T10:00:05Z", 30, "third"),
            // Without an id, each line is its own record, even with equal time stamps.
            line(nullptr, "2025-06-01T10:00:01Z", 7),
            line(nullptr, "2025-06-01T10:00:01Z", 7),
            // The same id, once written with an escape.
            line("msg_b", "2025-06-01T10:00:02Z", 5, "plain"),
            line("msg\\u005fb", "2025-06-01T10:00:02Z", 6, "escaped"),
            // A negative total is never stored, not even as the first record of its id.
            line("msg_c", "2025-06-01T09:00:00Z", -1),
            line("msg_d", "2025-06-01T09:00:00Z", -1),
            line("msg_d", "2025-06-01T09:30:00Z", 0, "zero"),
        };
        const std::vector<UsageSample> samples = ClaudeUsageParser::parse(lines);
        // Ten lines leave five samples: one for msg_a, two without an id, one for msg_b and one
        // for msg_d. Nothing is left of msg_c. The check is fatal because fixed positions are read
        // below.
        ASSERT_EQ(samples.size(), 5u);
        // A total of zero is valid and is stored, even though an earlier line with the same id was
        // refused for its total of -1. At 09:30 it is the earliest sample.
        EXPECT_EQ(samples[0].model, "zero");
        EXPECT_EQ(samples[1].totalTokens, 7);
        EXPECT_EQ(samples[2].totalTokens, 7);
        EXPECT_EQ(samples[1].timestamp, samples[2].timestamp);
        // Escapes are decoded before ids are compared, so both spellings of msg_b share a key and
        // the total of 6 beats 5.
        EXPECT_EQ(samples[3].model, "escaped");
        // The second and third lines of msg_a tie at 30 and the earlier line is kept: a later
        // record must be strictly larger to replace it. The sample also keeps that line's own
        // time, 10:00:04, not the first or last time seen for the id.
        EXPECT_EQ(samples[4].model, "second");
        EXPECT_EQ(samples[4].timestamp, parseISO8601("2025-06-01T10:00:04Z"));
        // Equal neighbours are allowed, since the two lines without an id share a time stamp.
        for (std::size_t i = 1; i < samples.size(); ++i)
            EXPECT_LE(samples[i - 1].timestamp, samples[i].timestamp);
    }

    // A line that is not valid UTF-8 is read as its text with each invalid sequence replaced by U+FFFD: two ids that
    // differ only in their invalid bytes become one key, and invalid bytes outside the records change nothing.
    TEST(ClaudeUsageParserTest, ReadsInvalidUtf8AsReplacementCharacters)
    {
        const std::vector<std::string> lines{
            line("msg_\xFF", "2025-06-01T10:00:00Z", 5, "bad\xE2\x82!"),
            line("msg_\xFE", "2025-06-01T10:00:01Z", 9, "worse\xC0"),
            R"({"type":"user","content":"\xFF\xFE","timestamp":"2025-06-01T10:00:02Z","message":{"usage":{}}})",
            "\xFF{\"type\":\"assistant\"}",
            line("msg_ok", "2025-06-01T10:00:03Z", 1, "caf\xC3\xA9"),
        };
        const std::vector<UsageSample> samples = ClaudeUsageParser::parse(lines);
        // The first two lines merge into one sample and the last gives the other. The line that
        // begins with an invalid byte has a replacement character before its brace, so it is no
        // JSON object and yields nothing.
        ASSERT_EQ(samples.size(), 2u);
        // Once both ids end in U+FFFD they are the same key, and the larger total, 9 against 5,
        // decides which line survives.
        EXPECT_EQ(samples[0].totalTokens, 9);
        // The three bytes are U+FFFD in UTF-8, standing in for the single invalid byte at the end
        // of the model name. Valid multi-byte text, as in the next check, passes through
        // unaltered.
        EXPECT_EQ(samples[0].model, "worse\xEF\xBF\xBD");
        EXPECT_EQ(samples[1].model, "caf\xC3\xA9");
    }

    // A line without an id gets a key made of its time stamp, a hyphen and its position counted
    // from zero. The position is what keeps two such lines with equal time stamps apart in the
    // sorting test above.
    TEST(ClaudeUsageParserTest, FallbackKeysUseTheLinePosition)
    {
        // An id equal to the fallback key of the line at position 1 merges with it.
        const std::vector<std::string> lines{
            line("2025-06-01T10:00:00Z-1", "2025-06-01T10:00:00Z", 50, "id"),
            line(nullptr, "2025-06-01T10:00:00Z", 40, "fallback"),
        };
        const std::vector<UsageSample> samples = ClaudeUsageParser::parse(lines);
        ASSERT_EQ(samples.size(), 1u);
        // The explicit id equals the fallback key of the second line, so the usual rule applies to
        // the pair and 50 wins over 40.
        EXPECT_EQ(samples[0].model, "id");
        EXPECT_TRUE(ClaudeUsageParser::parse(std::vector<std::string>{}).empty());
    }

} // namespace
} // namespace tokavane
