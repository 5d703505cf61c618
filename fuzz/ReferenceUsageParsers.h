// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The samples of the log parsers worked out another way, as the reference that the fuzz targets check the parsers
// against. Every line is decoded (invalid UTF-8 replaced by U+FFFD) and parsed whole into simdjson's DOM, with no line
// skipped unparsed. A record is then checked against a table of the members it may hold, each found by walking its
// dotted path from the top, and Claude's repeated messages are settled over all the lines at once. Only what is
// checked on its own is shared with the parsers: the UTF-8 replacement, the ISO 8601 reader and the saturating sum.

#include "core/ISO8601.h"
#include "core/Saturating.h"
#include "core/UsageSample.h"
#include "core/Utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane::reference
{

/// `line` with each invalid UTF-8 sequence replaced by U+FFFD, as the scanner's decoding step gives it.
inline std::string_view decode(std::string_view line, std::string &out)
{
    out.resize(3 * line.size());
    out.resize(replaceInvalidUtf8(line, out.data()));
    return out;
}

/// Whole lines parsed one at a time; a document stays valid until the next line.
class WholeLineParser
{
public:
    /// The decoded line as a JSON document, if it is one.
    std::optional<simdjson::dom::element> parse(std::string_view line)
    {
        m_text = simdjson::padded_string(decode(line, m_decoded));
        simdjson::dom::element root;
        if (m_parser.parse(m_text).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        return root;
    }

private:
    simdjson::dom::parser m_parser;
    std::string m_decoded;
    simdjson::padded_string m_text;
};

/// The value at `path` (keys joined by dots) below `value`, taking the first member of each name. Absent when a key
/// is missing, its value is null, or the value it is looked up in is not an object.
inline std::optional<simdjson::dom::element> at(simdjson::dom::element value, std::string_view path)
{
    for (;;) {
        const std::size_t dot = path.find('.');
        const std::string_view key = path.substr(0, dot);
        simdjson::dom::object object;
        if (value.get_object().get(object) != simdjson::SUCCESS)
            return std::nullopt;
        const auto member = std::find_if(
            object.begin(), object.end(), [key](const simdjson::dom::key_value_pair &m) { return m.key == key; });
        if (member == object.end() || (*member).value.is_null())
            return std::nullopt;
        value = (*member).value;
        if (dot == std::string_view::npos)
            return value;
        path.remove_prefix(dot + 1);
    }
}

enum class Type { string, object, integer };

/// A member that a record may hold: its path, the JSON type it must have when present, and whether it must be.
struct Member {
    std::string_view path;
    Type type;
    bool required = false;
};

inline bool hasType(simdjson::dom::element value, Type type)
{
    using simdjson::dom::element_type;
    switch (type) {
    case Type::string:
        return value.type() == element_type::STRING;
    case Type::object:
        return value.type() == element_type::OBJECT;
    case Type::integer:
        // simdjson types a number written without fraction or exponent that fits a signed 64-bit value as INT64.
        return value.type() == element_type::INT64;
    }
    return false;
}

/// True when `value` is an object in which each of `members` that is present has its type, and each required one is.
inline bool conforms(simdjson::dom::element value, std::span<const Member> members)
{
    if (!value.is_object())
        return false;
    return std::all_of(members.begin(), members.end(), [value](const Member &m) {
        const auto member = at(value, m.path);
        return member ? hasType(*member, m.type) : !m.required;
    });
}

/// The text of a member that conforms() found to be a string, or empty when it is absent.
inline std::string_view text(simdjson::dom::element value, std::string_view path)
{
    std::string_view s;
    const auto member = at(value, path);
    if (!member || member->get_string().get(s) != simdjson::SUCCESS)
        return {};
    return s;
}

/// The value of a member that conforms() found to be an integer.
inline std::optional<std::int64_t> integer(simdjson::dom::element value, std::string_view path)
{
    std::int64_t n = 0;
    const auto member = at(value, path);
    if (!member || member->get_int64().get(n) != simdjson::SUCCESS)
        return std::nullopt;
    return n;
}

/// The text of a member that adds detail only: absent when it is missing, null or not a string.
inline std::optional<std::string> optionalText(simdjson::dom::element value, std::string_view path)
{
    std::string_view s;
    const auto member = at(value, path);
    if (!member || member->get_string().get(s) != simdjson::SUCCESS)
        return std::nullopt;
    return std::string(s);
}

/// The value of a member that adds detail only: absent when it is missing, null or not an integer.
inline std::optional<std::int64_t> optionalInteger(simdjson::dom::element value, std::string_view path)
{
    const auto member = at(value, path);
    if (!member || !hasType(*member, Type::integer))
        return std::nullopt;
    return integer(value, path);
}

} // namespace tokavane::reference

namespace tokavane::reference::claude
{

inline constexpr std::array<Member, 10> recordMembers{ {
    { "timestamp", Type::string, true },
    { "type", Type::string, true },
    { "message", Type::object },
    { "message.id", Type::string },
    { "message.model", Type::string },
    { "message.usage", Type::object },
    { "message.usage.input_tokens", Type::integer },
    { "message.usage.output_tokens", Type::integer },
    { "message.usage.cache_read_input_tokens", Type::integer },
    { "message.usage.cache_creation_input_tokens", Type::integer },
} };

/// An assistant record's sample and the key of the message it reports.
struct Candidate {
    UsageSample sample;
    std::string key;
};

inline std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    WholeLineParser parsed;
    std::vector<Candidate> candidates; // in line order
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<simdjson::dom::element> root = parsed.parse(lines[i]);
        if (!root || !conforms(*root, recordMembers) || text(*root, "type") != "assistant"
            || !at(*root, "message.usage"))
            continue;
        const std::optional<Instant> timestamp = parseISO8601(text(*root, "timestamp"));
        if (!timestamp)
            continue;
        const auto count = [&](std::string_view name) {
            return integer(*root, std::string("message.usage.") + std::string(name)).value_or(0);
        };
        const std::int64_t input = count("input_tokens");
        const std::int64_t output = count("output_tokens");
        const std::int64_t cacheRead = count("cache_read_input_tokens");
        const std::int64_t cacheCreation = count("cache_creation_input_tokens");
        // The creation split by the cache's lifetime, when the record gives it; else it is all for five minutes.
        const std::optional<std::int64_t> fiveMinutes
            = optionalInteger(*root, "message.usage.cache_creation.ephemeral_5m_input_tokens");
        const std::optional<std::int64_t> oneHour
            = optionalInteger(*root, "message.usage.cache_creation.ephemeral_1h_input_tokens");
        const bool split = fiveMinutes || oneHour;
        std::optional<std::string> model;
        if (at(*root, "message.model"))
            model = std::string(text(*root, "message.model"));
        // A message without an id is its own: its time stamp as written and its line make the key.
        std::string key = at(*root, "message.id") ? std::string(text(*root, "message.id"))
                                                  : std::string(text(*root, "timestamp")) + '-' + std::to_string(i);
        candidates.push_back(Candidate{ UsageSample{ .provider = Provider::claude,
                                            .timestamp = *timestamp,
                                            .model = std::move(model),
                                            .inputTokens = input,
                                            .outputTokens = output,
                                            .cachedInputTokens = cacheRead,
                                            .reasoningTokens = 0,
                                            .totalTokens = saturatingSum(input, output, cacheRead, cacheCreation),
                                            .confidence = MeasurementConfidence::observed,
                                            .kinds = TokenKinds{ .input = input,
                                                .output = output,
                                                .cacheWrite5m = split ? fiveMinutes.value_or(0) : cacheCreation,
                                                .cacheWrite1h = split ? oneHour.value_or(0) : 0,
                                                .cacheRead = cacheRead },
                                            .project = optionalText(*root, "cwd"),
                                            .sessionId = optionalText(*root, "sessionId") },
            std::move(key) });
    }

    // A message written more than once counts once, by its largest total that is not negative; among equal totals
    // the first line's.
    std::map<std::string, std::vector<std::size_t>> candidatesOfKey;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].sample.totalTokens >= 0)
            candidatesOfKey[candidates[i].key].push_back(i);
    }
    std::vector<std::size_t> kept;
    for (const auto &[key, indexes] : candidatesOfKey) {
        kept.push_back(*std::max_element(indexes.begin(), indexes.end(), [&](std::size_t a, std::size_t b) {
            return candidates[a].sample.totalTokens < candidates[b].sample.totalTokens;
        }));
    }
    // By time stamp, equal ones in line order.
    std::sort(kept.begin(), kept.end());
    std::stable_sort(kept.begin(), kept.end(),
        [&](std::size_t a, std::size_t b) { return candidates[a].sample.timestamp < candidates[b].sample.timestamp; });
    std::vector<UsageSample> samples;
    for (const std::size_t i : kept)
        samples.push_back(candidates[i].sample);
    return samples;
}

} // namespace tokavane::reference::claude

namespace tokavane::reference::codex
{

inline constexpr std::array<Member, 6> recordMembers{ {
    { "timestamp", Type::string, true },
    { "type", Type::string, true },
    { "payload", Type::object, true },
    { "payload.type", Type::string, true },
    { "payload.info", Type::object },
    { "payload.info.last_token_usage", Type::object },
} };

inline constexpr std::array<Member, 5> usageMembers{ {
    { "input_tokens", Type::integer },
    { "cached_input_tokens", Type::integer },
    { "output_tokens", Type::integer },
    { "reasoning_output_tokens", Type::integer },
    { "total_tokens", Type::integer },
} };

/// A token-usage object's counts, in the order of `usageMembers`, then its cache writes (which only add detail).
using Counts = std::array<std::optional<std::int64_t>, 6>;

inline Counts countsOf(simdjson::dom::element usage)
{
    Counts counts;
    for (std::size_t k = 0; k < usageMembers.size(); ++k)
        counts[k] = integer(usage, usageMembers[k].path);
    counts[5] = optionalInteger(usage, "cache_write_input_tokens");
    return counts;
}

inline std::int64_t clamped(__int128 v)
{
    return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : std::int64_t(v);
}

/// A sample with the key that counts its model response once across files.
struct Keyed {
    UsageSample sample;
    std::string key;
};

/// What the records before a token count tell about it.
struct Context {
    std::optional<std::string> project;
    std::optional<std::string> session;
    std::string rollout; ///< the rollout's own id
    std::string response; ///< the response whose token count is to come
};

/// Notes a session header or a response's usage record into `context`.
inline void note(simdjson::dom::element root, Context &context)
{
    const auto type = at(root, "type");
    const auto payload = at(root, "payload");
    if (!type || !hasType(*type, Type::string) || !payload || !hasType(*payload, Type::object))
        return;
    if (text(root, "type") == "token_usage_record") {
        context.response = optionalText(root, "payload.response_id").value_or("");
    } else if (text(root, "type") == "session_meta") {
        const std::optional<std::string> id = optionalText(root, "payload.id");
        const std::optional<std::string> session = optionalText(root, "payload.session_id");
        context.project = optionalText(root, "payload.cwd");
        context.session = session ? session : id;
        context.rollout = id ? *id : session.value_or("");
        context.response.clear();
    }
}

inline std::vector<Keyed> parseKeyed(std::span<const std::string_view> lines)
{
    WholeLineParser parsed;
    std::vector<Keyed> samples;
    Context context;
    // The running total beside the last token count that gave a sample: the tool writes an unchanged event again,
    // and one whose running total is this one is such a repeat.
    std::optional<Counts> lastTotal;
    for (const std::string_view line : lines) {
        const std::optional<simdjson::dom::element> root = parsed.parse(line);
        if (!root)
            continue;
        // A header or usage record never yields a sample itself.
        note(*root, context);
        if (!conforms(*root, recordMembers))
            continue;
        const std::optional<simdjson::dom::element> last = at(*root, "payload.info.last_token_usage");
        if (last && !conforms(*last, usageMembers))
            continue;
        if (text(*root, "type") != "event_msg" || text(*root, "payload.type") != "token_count")
            continue;
        // A running total that is not a well-formed usage object is no running total.
        std::optional<Counts> total;
        if (const auto t = at(*root, "payload.info.total_token_usage"); t && conforms(*t, usageMembers))
            total = countsOf(*t);
        if (!last && !total)
            continue;
        const std::optional<Instant> timestamp = parseISO8601(text(*root, "timestamp"));
        if (!timestamp)
            continue;
        if (total && lastTotal && *total == *lastTotal)
            continue;

        Counts counts;
        if (last) {
            counts = countsOf(*last);
        } else {
            // Without the turn's own usage, the turn spent what the running total grew by since the last count.
            if (!lastTotal)
                continue;
            bool shrank = false;
            for (std::size_t k = 0; k < counts.size(); ++k) {
                counts[k] = clamped(__int128((*total)[k].value_or(0)) - (*lastTotal)[k].value_or(0));
                shrank = shrank || *counts[k] < 0;
            }
            if (!(*total)[4])
                counts[4].reset();
            if (shrank)
                continue;
        }
        const std::int64_t input = counts[0].value_or(0);
        const std::int64_t cached = counts[1].value_or(0);
        const std::int64_t output = counts[2].value_or(0);
        const std::int64_t sum = counts[4].value_or(saturatingSum(input, output));
        if (!last && sum <= 0)
            continue;
        lastTotal = total;

        std::string key;
        if (!context.response.empty()) {
            key = "r" + context.response;
        } else if (!context.rollout.empty() && total) {
            key = "t" + context.rollout;
            for (const auto &count : *total)
                key += count ? ":" + std::to_string(*count) : std::string("-");
        }
        context.response.clear();
        samples.push_back(Keyed{ UsageSample{ .provider = Provider::codex,
                                     .timestamp = *timestamp,
                                     .model = std::nullopt,
                                     .inputTokens = input,
                                     .outputTokens = output,
                                     .cachedInputTokens = cached,
                                     .reasoningTokens = counts[3].value_or(0),
                                     .totalTokens = sum,
                                     .confidence = MeasurementConfidence::observed,
                                     .kinds = TokenKinds{ .input = clamped(__int128(input) - cached),
                                         .output = output,
                                         .cacheWrite5m = counts[5].value_or(0),
                                         .cacheWrite1h = 0,
                                         .cacheRead = cached },
                                     .project = context.project,
                                     .sessionId = context.session },
            std::move(key) });
    }
    return samples;
}

inline std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    std::vector<UsageSample> samples;
    for (Keyed &k : parseKeyed(lines))
        samples.push_back(std::move(k.sample));
    return samples;
}

} // namespace tokavane::reference::codex
