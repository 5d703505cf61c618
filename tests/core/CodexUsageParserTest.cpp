// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexUsageParser.h"

#include "core/ISO8601.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tokavane
{
namespace
{

    // Feeds hand-written JSON log lines to CodexUsageParser::parse() and checks the samples that
    // come back. Helpers build the lines from the inside out: usage() makes a usage object,
    // lastUsage() wraps it in an info object, tokenCount() puts that into a complete event, and
    // record() makes the session headers. The first test parses one line per call and so covers
    // what a single line must hold. The later ones pass lists, where the result for a line can
    // depend on the session header, the running total and the last yielding line before it. That
    // state lasts for one call to parse().
    struct Counts {
        // Rows fill these by position: input, cached, output, reasoning, total. The JSON in the
        // rows writes output before cached, so take care when copying numbers across.
        std::int64_t input = 0;
        std::int64_t cached = 0;
        std::int64_t output = 0;
        std::int64_t reasoning = 0;
        std::int64_t total = 0;
    };

    struct Case {
        const char *name;
        std::string line;
        // No value means that the line must yield no sample at all. Counts{} is something else: a
        // sample must come back, with every count zero, as for the empty usage object.
        std::optional<Counts> expected;
    };

    std::string tokenCount(const std::string &info, const char *type = "token_count")
    {
        return R"({"timestamp":"2025-09-14T10:00:00.000Z","type":"event_msg","payload":{"type":")" + std::string(type)
            + R"(","info":)" + info + "}}";
    }

    // The event gets no running total, so a sample made from it rests on this usage object alone.
    std::string lastUsage(const std::string &usage)
    {
        return tokenCount(R"({"last_token_usage":)" + usage + "}");
    }

    TEST(CodexUsageParserTest, ReadsTokenCountEventsStrictly)
    {
        // Without total_tokens the total is input plus output: 1000 + 200 = 1200. The 800 cached
        // and 50 reasoning tokens are not added, as they are already part of those two. A total in
        // the line wins even where it disagrees, as 1150 does here. In the saturating row the true
        // sum would be -9223372036854775812, four below what 64 bits can hold, so it stops at
        // INT64_MIN. A count must be a JSON integer: both "1" and 12.0 cost the whole line its
        // sample.
        const Case cases[] = {
            { "total missing: input plus output",
                lastUsage(
                    R"({"input_tokens":1000,"output_tokens":200,"cached_input_tokens":800,"reasoning_output_tokens":50})"),
                Counts{ 1000, 800, 200, 50, 1200 } },
            { "the tool's own total",
                lastUsage(
                    R"({"input_tokens":1000,"output_tokens":200,"cached_input_tokens":800,"reasoning_output_tokens":50,)"
                    R"("total_tokens":1150})"),
                Counts{ 1000, 800, 200, 50, 1150 } },
            { "empty usage", lastUsage("{}"), Counts{} },
            { "fallback sum saturates", lastUsage(R"({"input_tokens":-9223372036854775807,"output_tokens":-5})"),
                Counts{ -9223372036854775807, 0, -5, 0, INT64_MIN } },
            { "unknown keys ignored",
                tokenCount(R"({"last_token_usage":{"input_tokens":1},"model_context_window":"x"})"),
                Counts{ 1, 0, 0, 0, 1 } },
            { "other event", tokenCount(R"({"last_token_usage":{}})", "agent_message"), std::nullopt },
            { "info null", tokenCount("null"), std::nullopt },
            { "no last usage", tokenCount("{}"), std::nullopt },
            { "last usage null", lastUsage("null"), std::nullopt },
            { "count as string", lastUsage(R"({"input_tokens":"1"})"), std::nullopt },
            { "count with zero fraction", lastUsage(R"({"total_tokens":12.0})"), std::nullopt },
            { "info as string", tokenCount(R"("x")"), std::nullopt },
            { "other record type",
                R"({"timestamp":"2025-09-14T10:00:00Z","type":"response_item","payload":{"type":"token_count","info":{"last_token_usage":{}}}})",
                std::nullopt },
            { "no payload", R"({"timestamp":"2025-09-14T10:00:00Z","type":"turn_context"})", std::nullopt },
            { "payload type missing",
                R"({"timestamp":"2025-09-14T10:00:00Z","type":"event_msg","payload":{"info":{"last_token_usage":{}}}})",
                std::nullopt },
            { "bad time stamp",
                R"({"timestamp":"2025-09-14","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{}}}})",
                std::nullopt },
            { "invalid JSON", lastUsage("{}") + ",", std::nullopt },
            { "escaped event type", tokenCount(R"({"last_token_usage":{}})", "\\u0074oken_count"), Counts{} },
            { "escaped record type and keys",
                R"({"timestamp":"2025-09-14T10:00:00Z","type":"event\u005fmsg","p\u0061yload":{"type":"token_count","info":{"last\u005ftoken_usage":{"output_tokens":3}}}})",
                Counts{ 0, 0, 3, 0, 3 } },
        };
        for (const Case &c : cases) {
            // A fresh call for each row keeps one row's line from affecting how the next is read.
            const std::vector<UsageSample> samples = CodexUsageParser::parse(std::vector<std::string>{ c.line });
            if (!c.expected) {
                EXPECT_TRUE(samples.empty()) << c.name;
                continue;
            }
            // The assertion has to come before front(), which is undefined on an empty vector. It
            // also ends the test at the first row that fails it, whereas the EXPECT checks go on
            // to the next row.
            ASSERT_EQ(samples.size(), 1u) << c.name;
            const UsageSample &s = samples.front();
            EXPECT_EQ(s.provider, Provider::codex) << c.name;
            // Rows write this instant with or without milliseconds, and both spellings must give
            // the same time.
            EXPECT_EQ(s.timestamp, parseISO8601("2025-09-14T10:00:00Z")) << c.name;
            EXPECT_FALSE(s.model.has_value()) << c.name;
            // This is the count as logged, cached tokens included: 1000 with 800 cached stays
            // 1000. The split into separate kinds is checked in the next test.
            EXPECT_EQ(s.inputTokens, c.expected->input) << c.name;
            EXPECT_EQ(s.cachedInputTokens, c.expected->cached) << c.name;
            EXPECT_EQ(s.outputTokens, c.expected->output) << c.name;
            EXPECT_EQ(s.reasoningTokens, c.expected->reasoning) << c.name;
            EXPECT_EQ(s.totalTokens, c.expected->total) << c.name;
            EXPECT_EQ(s.confidence, MeasurementConfidence::observed) << c.name;
        }
    }

    // The payload is inserted as raw JSON, so it must be a complete value.
    std::string record(const char *type, const std::string &payload)
    {
        return R"({"timestamp":"2025-09-14T10:00:00.000Z","type":")" + std::string(type) + R"(","payload":)" + payload
            + "}";
    }

    // Reasoning is fixed at 1, so it adds nothing to the growth between two running totals built
    // here. The extra text lands straight after the total's digits and must therefore begin with a
    // comma.
    std::string usage(
        std::int64_t input, std::int64_t cached, std::int64_t output, std::int64_t total, const std::string &extra = {})
    {
        return R"({"input_tokens":)" + std::to_string(input) + R"(,"cached_input_tokens":)" + std::to_string(cached)
            + R"(,"output_tokens":)" + std::to_string(output) + R"(,"reasoning_output_tokens":1,"total_tokens":)"
            + std::to_string(total) + extra + "}";
    }

    // The tool counts cached input inside its input and reasoning inside its output; the session header names the
    // folder and the session (a sub-agent's rollout its parent's), for every count after it.
    TEST(CodexUsageParserTest, ReadsTokenKindsAndTheRolloutsSession)
    {
        // The first count stands before any header. The first header has both an id and a
        // session_id, the second an id alone and a cwd that is not a string.
        const std::vector<std::string> lines{
            lastUsage(usage(10, 0, 1, 11)),
            record("session_meta", R"({"id":"sub","session_id":"parent","cwd":"/home/u/work","source":{"x":1}})"),
            lastUsage(usage(1000, 800, 200, 1200, R"(,"cache_write_input_tokens":50)")),
            lastUsage(usage(1000, 800, 200, 1200, R"(,"cache_write_input_tokens":"50")")),
            record("session_meta", R"({"id":"own","cwd":["not","a","path"]})"),
            lastUsage(usage(5, 5, 0, 5)),
        };
        const std::vector<UsageSample> samples = CodexUsageParser::parse(lines);
        // Six lines give four samples, because the two headers yield none. The indexes below rely
        // on this count.
        ASSERT_EQ(samples.size(), 4u);
        EXPECT_EQ(samples[0].kinds, (TokenKinds{ 10, 1, 0, 0, 0 }));
        EXPECT_EQ(samples[0].project, std::nullopt);
        EXPECT_EQ(samples[0].sessionId, std::nullopt);
        // Cached tokens are taken out of the input: 1000 - 800 = 200 fresh, with the 800 listed
        // last. The 200 output tokens keep their reasoning token. The 50 cache-write tokens get a
        // place of their own but reduce neither the input nor the total, which stays 1200 = 200 +
        // 200 + 800.
        EXPECT_EQ(samples[1].kinds, (TokenKinds{ 200, 200, 50, 0, 800 }));
        EXPECT_EQ(samples[1].totalTokens, 1200);
        EXPECT_EQ(samples[1].project, "/home/u/work");
        // When a header has both, session_id wins over id, so the sample belongs to "parent" and
        // not to "sub".
        EXPECT_EQ(samples[1].sessionId, "parent");
        // A cache-write count of another type is no count, and costs the line nothing.
        EXPECT_EQ(samples[2].kinds, (TokenKinds{ 200, 200, 0, 0, 800 }));
        EXPECT_EQ(samples[3].kinds, (TokenKinds{ 0, 0, 0, 0, 5 }));
        // A later header replaces the earlier one entirely. Its unusable cwd leaves the project
        // empty instead of keeping "/home/u/work", and without a session_id its own id is used.
        EXPECT_EQ(samples[3].project, std::nullopt);
        EXPECT_EQ(samples[3].sessionId, "own");
    }

    // A token count without the turn's own usage still spent what its running total grew by since the count before
    // it. Each row follows a first count with the running total 100 in, 10 out (110).
    TEST(CodexUsageParserTest, CountsTheGrowthOfTheRunningTotalWhenTheTurnsUsageIsMissing)
    {
        // With last left empty the event has no last_token_usage member at all, which is the
        // situation under test.
        const auto count = [](const std::string &total, const std::string &last = {}) {
            return tokenCount(R"({"total_token_usage":)" + total
                + (last.empty() ? std::string() : R"(,"last_token_usage":)" + last) + "}");
        };
        const std::string first = count(usage(100, 40, 10, 110), usage(100, 40, 10, 110));
        struct Row {
            const char *name;
            std::vector<std::string> lines;
            std::vector<std::int64_t> totals;
            // Left empty where the kinds are not checked; the totals are compared for every row.
            std::optional<TokenKinds> grown;
        };
        // In the first row input grows by 350 - 100 = 250 and cached by 140 - 40 = 100, which
        // leaves 150 fresh, 20 output and a total of 380 - 110 = 270. Without the tool's total the
        // same 270 is 250 + 20. One falling count, cached from 40 to 30, voids the whole growth
        // although the others rose. In the last row 110 + 270 + 60 = 440, the final running total,
        // so nothing is counted twice.
        const Row rows[] = {
            { "grown", { first, count(usage(350, 140, 30, 380)) }, { 110, 270 }, TokenKinds{ 150, 20, 0, 0, 100 } },
            { "grown, without the tool's total",
                { count(R"({"input_tokens":100,"cached_input_tokens":40,"output_tokens":10})", usage(100, 40, 10, 110)),
                    count(R"({"input_tokens":350,"cached_input_tokens":40,"output_tokens":30})") },
                { 110, 270 }, TokenKinds{ 250, 20, 0, 0, 0 } },
            { "unchanged: a repeat", { first, count(usage(100, 40, 10, 110)) }, { 110 }, {} },
            { "no count before it in the file", { count(usage(350, 140, 30, 380)) }, {}, {} },
            { "a count went down", { first, count(usage(350, 30, 30, 380)) }, { 110 }, {} },
            { "the next turn counts from the grown total",
                { first, count(usage(350, 140, 30, 380)), count(usage(400, 140, 40, 440), usage(50, 0, 10, 60)) },
                { 110, 270, 60 }, {} },
        };
        for (const Row &row : rows) {
            const std::vector<UsageSample> samples = CodexUsageParser::parse(row.lines);
            std::vector<std::int64_t> totals;
            for (const UsageSample &s : samples)
                totals.push_back(s.totalTokens);
            EXPECT_EQ(totals, row.totals) << row.name;
            // The size check keeps samples[1] in range; a wrong number of samples has already
            // failed the comparison of totals.
            if (row.grown && samples.size() == 2) {
                EXPECT_EQ(samples[1].kinds, *row.grown) << row.name;
            }
        }
    }

    TEST(CodexUsageParserTest, KeepsLineOrderAndIdenticalLinesWithoutRunningTotal)
    {
        // The later time comes first in the list, so a parser that sorted by time would put the
        // 08:00 sample in front and fail the check on the last sample.
        const std::string later
            = R"({"timestamp":"2025-09-14T12:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1}}}})";
        const std::string earlier
            = R"({"timestamp":"2025-09-14T08:00:00Z","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":2}}}})";
        const std::vector<UsageSample> samples
            = CodexUsageParser::parse(std::vector<std::string>{ later, later, earlier });
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(samples[0], samples[1]);
        EXPECT_EQ(samples[2].inputTokens, 2);
        EXPECT_TRUE(CodexUsageParser::parse(std::vector<std::string>{}).empty());
    }

    // Repeats are mostly recognised from their bytes, before any parse: the line after the time stamp is the same as
    // that of the line that last yielded. Each row is a list of lines written as (time stamp text, rest) and the
    // totals they must give.
    TEST(CodexUsageParserTest, RecognisesRepeatsFromTheirBytesOnlyWhereAParseAgrees)
    {
        // These texts begin with the quote that closes the time stamp, so opening + time + rest
        // makes one line. There is no total_tokens, so the totals are sums: 100 + 10 = 110 here,
        // 200 + 20 = 220 and 1 + 1 = 2 below.
        const std::string withTotal
            = R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":100,"output_tokens":10},"last_token_usage":{"input_tokens":100,"output_tokens":10}}}})";
        const std::string otherTotal
            = R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":300,"output_tokens":30},"last_token_usage":{"input_tokens":200,"output_tokens":20}}}})";
        const std::string withoutTotal
            = R"(","type":"event_msg","payload":{"type":"token_count","info":{"last_token_usage":{"input_tokens":1,"output_tokens":1}}}})";
        const std::string t1 = "2025-09-14T10:00:01.000Z", t2 = "2025-09-14T10:00:02.000Z";
        const std::string opening = R"({"timestamp":")";
        struct Row {
            const char *name;
            std::vector<std::string> lines;
            std::vector<std::int64_t> totals;
        };
        // Only the totals are visible here, so a repeat must give the same result whether it is
        // found from its bytes or by parsing. The comparison is with the last line that yielded:
        // after the 220 turn, the first turn's text counts again. A line that yields nothing, such
        // as one with the time "yesterday" or one cut after 40 characters of the rest, does not
        // become that line. The raw tab makes its line invalid, since JSON allows no unescaped
        // control character in a string.
        const Row rows[] = {
            { "a copy with a new time stamp", { opening + t1 + withTotal, opening + t2 + withTotal }, { 110 } },
            { "copies without a running total all count",
                { opening + t1 + withoutTotal, opening + t2 + withoutTotal, opening + t2 + withoutTotal },
                { 2, 2, 2 } },
            { "a copy of a line that did not yield counts once",
                { opening + "yesterday" + withTotal, opening + t1 + withTotal, opening + t2 + withTotal }, { 110 } },
            { "a copy of an earlier turn, not the last one, counts",
                { opening + t1 + withTotal, opening + t1 + otherTotal, opening + t2 + withTotal }, { 110, 220, 110 } },
            { "a time stamp written with an escape",
                { opening + t1 + withTotal, opening + "2025-09-14T10:00:02.000\\u005a" + withTotal }, { 110 } },
            { "another opening", { opening + t1 + withTotal, R"({ "timestamp":")" + t2 + withTotal }, { 110 } },
            { "a copy that is not JSON", { opening + t1 + withTotal, opening + "\t" + withTotal }, { 110 } },
            { "a copy after an invalid line",
                { opening + t1 + withTotal, opening + t2 + withTotal.substr(0, 40), opening + t2 + withTotal },
                { 110 } },
        };
        for (const Row &row : rows) {
            std::vector<std::int64_t> totals;
            for (const UsageSample &s : CodexUsageParser::parse(row.lines))
                totals.push_back(s.totalTokens);
            EXPECT_EQ(totals, row.totals) << row.name;
        }
    }

    TEST(CodexUsageParserTest, DropsRepeatedEventsOfTheSameRunningTotal)
    {
        std::ifstream file(TOKAVANE_CORE_TEST_DATA "/codex-repeats.jsonl");
        // Stopping here matters: with no file the list would stay empty, and lines[1] further down
        // would read past its end.
        ASSERT_TRUE(file) << "fixture missing";
        std::vector<std::string> lines;
        for (std::string l; std::getline(file, l);)
            lines.push_back(l);

        // Line by line: a session header; a turn; its repeat (dropped); a second turn; a third turn whose first
        // copy has an unreadable time stamp, so its repeat is the one that counts; a reply; a later repeat of the
        // third turn (dropped); a line without running total; the third turn's total again, now counted because the
        // line that last yielded a sample had none; two lines with a malformed running total (both counted); a
        // total that differs in one count; its repeat (dropped).
        std::vector<std::int64_t> totals;
        for (const UsageSample &s : CodexUsageParser::parse(lines))
            totals.push_back(s.totalTokens);
        // All eight values differ, so a line wrongly dropped, counted or moved shows up as a
        // particular number.
        EXPECT_EQ(totals, (std::vector<std::int64_t>{ 110, 220, 330, 2, 4, 6, 8, 10 }));

        // Repeats are recognised within one file only.
        const std::vector<std::string> first{ lines[1] };
        EXPECT_EQ(CodexUsageParser::parse(first).size(), 1u);
        EXPECT_EQ(CodexUsageParser::parse(first).size(), 1u);
    }

} // namespace
} // namespace tokavane
