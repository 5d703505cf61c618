// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexRateLimitParser.h"

#include "core/ISO8601.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tokavane
{
namespace
{

    using namespace std::chrono_literals;

    // Checks how CodexRateLimitParser::decode turns a JSON reply into a quota snapshot with a
    // primary and an optional secondary window. The tests cover a full reply, replies with members
    // left out or unusual values, and replies that must fail with an error text. Most replies come
    // from one helper that wraps the primary window in the outer objects.
    std::string body(const std::string &primary, const std::string &rest = {})
    {
        // The rest goes inside rateLimits straight after the primary window, so it must start with
        // a comma.
        return R"({"id":2,"result":{"rateLimits":{"primary":)" + primary + rest + "}}}";
    }

    TEST(CodexRateLimitParserTest, DecodesBothWindows)
    {
        // Holds unknown members both in a window and beside rateLimits, which must not disturb
        // decoding.
        const std::string text
            = R"({"id":2,"result":{"rateLimits":{"primary":{"usedPercent":42,"windowDurationMins":300,)"
              R"("resetsAt":1767225600,"extra":true},"secondary":{"usedPercent":12.5,)"
              R"("windowDurationMins":10080,"resetsAt":1767225600.5}},"other":[]}})";
        const auto snapshot = CodexRateLimitParser::decode(text);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->provider, Provider::codex);
        EXPECT_EQ(snapshot->confidence, MeasurementConfidence::exact);
        const Instant newYear = *parseISO8601("2026-01-01T00:00:00Z");
        // The window lists percent, reset time and minutes, an order that differs from the JSON
        // above.
        EXPECT_EQ(snapshot->primary, (QuotaWindow{ 42.0, newYear, 300 }));
        ASSERT_TRUE(snapshot->secondary);
        // The half second in 1767225600.5 must survive as 500 ms.
        EXPECT_EQ(*snapshot->secondary, (QuotaWindow{ 12.5, newYear + 500ms, 10080 }));
    }

    TEST(CodexRateLimitParserTest, OptionalMembersAndValuesAsGiven)
    {
        struct Case {
            std::string text;
            QuotaWindow primary;
            bool secondary;
        };
        // Values are kept as given, without clamping: 130 percent, -1.5 percent and a window of 0
        // minutes all pass. An absent member and a null one both come out empty. Reset times may
        // be fractional or before the epoch, so -1.25 becomes -1250 ms.
        const Case cases[] = {
            { body(R"({"usedPercent":130})"), { 130.0, std::nullopt, std::nullopt }, false },
            { body(R"({"usedPercent":-1.5,"windowDurationMins":0,"resetsAt":null})"), { -1.5, std::nullopt, 0 },
                false },
            { body(R"({"usedPercent":1,"windowDurationMins":null})", R"(,"secondary":null)"),
                { 1, std::nullopt, std::nullopt }, false },
            { body(R"({"usedPercent":1e2,"resetsAt":-1.25})", R"(,"secondary":{"usedPercent":0})"),
                { 100.0, Instant{ -1250ms }, std::nullopt }, true },
            { body(R"({"usedPercent":1,"resetsAt":1767225600.123456})"),
                { 1, *parseISO8601("2026-01-01T00:00:00.123456Z"), std::nullopt }, false },
        };
        for (const Case &c : cases) {
            std::string error;
            const auto snapshot = CodexRateLimitParser::decode(c.text, &error);
            ASSERT_TRUE(snapshot) << c.text << ": " << error;
            EXPECT_EQ(snapshot->primary, c.primary) << c.text;
            EXPECT_EQ(snapshot->secondary.has_value(), c.secondary) << c.text;
        }
    }

    TEST(CodexRateLimitParserTest, FailsWithTheReadersMessage)
    {
        // Only the primary window and its percentage are required, but a malformed secondary fails
        // the whole reply even when the primary is good. Minutes must be written as an integer, so
        // 300.0 is refused. The largest 64-bit number of seconds is refused too, because an
        // instant also holds fractions of a second and cannot reach that far.
        const std::string cases[] = {
            "",
            "not json",
            "[1]",
            body(R"({"usedPercent":1})") + "x",
            R"({"id":2,"error":{"code":-32600,"message":"unauthorized"}})",
            R"({"id":2,"result":null})",
            R"({"id":2,"result":{}})",
            R"({"id":2,"result":{"rateLimits":{"secondary":{"usedPercent":1}}}})",
            R"({"id":2,"result":{"rateLimits":[]}})",
            body("{}"),
            body(R"({"usedPercent":null})"),
            body(R"({"usedPercent":"42"})"),
            body(R"({"usedPercent":1,"resetsAt":"1767225600"})"),
            body(R"({"usedPercent":1,"windowDurationMins":300.0})"),
            body(R"({"usedPercent":1,"windowDurationMins":300.5})"),
            body(R"({"usedPercent":1,"windowDurationMins":9223372036854775808})"),
            body(R"({"usedPercent":1})", R"(,"secondary":{"resetsAt":1})"),
            body(R"({"usedPercent":1})", R"(,"secondary":7)"),
            // Reset times outside the range of an instant.
            body(R"({"usedPercent":1,"resetsAt":9223372036854775807})"),
            body(R"({"usedPercent":1,"resetsAt":18446744073709551615})"),
            body(R"({"usedPercent":1,"resetsAt":1e300})"),
            body(R"({"usedPercent":1,"resetsAt":-1e300})"),
        };
        for (const std::string &text : cases) {
            std::string error;
            EXPECT_FALSE(CodexRateLimitParser::decode(text, &error)) << text;
            EXPECT_FALSE(error.empty()) << text;
            // The error argument is optional, and leaving it out must not change the outcome.
            EXPECT_FALSE(CodexRateLimitParser::decode(text)) << text;
        }
    }

} // namespace
} // namespace tokavane
