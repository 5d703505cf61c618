// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The log parsers as first written, kept as the reference that the fast parsers are checked against: every line is
// decoded (invalid UTF-8 replaced by U+FFFD) and parsed whole with simdjson's DOM parser, with no line skipped
// unparsed, and read with the DOM accessors. Used by the fuzz targets and the core tests only.

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/Saturating.h"
#include "core/StrictJson.h"
#include "core/UsageSample.h"
#include "core/Utf8.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

} // namespace tokavane::reference

namespace tokavane::reference::claude
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::object;

    struct ClaudeUsage {
        std::optional<std::int64_t> inputTokens;
        std::optional<std::int64_t> outputTokens;
        std::optional<std::int64_t> cacheReadInputTokens;
        std::optional<std::int64_t> cacheCreationInputTokens;
    };

    struct ClaudeMessage {
        std::optional<std::string_view> id;
        std::optional<std::string_view> model;
        std::optional<ClaudeUsage> usage;
    };

    struct ClaudeRecord {
        std::string_view timestamp;
        std::string_view type;
        std::optional<ClaudeMessage> message;
    };

    // Fills `record` from a parsed line; false when the line is not a readable record.
    bool readRecord(simdjson::dom::element root, ClaudeRecord &record)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        std::optional<object> message;
        if (!readString(top, "timestamp"sv, timestamp) || !timestamp || !readString(top, "type"sv, type) || !type
            || !readObject(top, "message"sv, message))
            return false;
        record.timestamp = *timestamp;
        record.type = *type;
        record.message.reset();
        if (!message)
            return true;
        ClaudeMessage &m = record.message.emplace();
        std::optional<object> usage;
        if (!readString(*message, "id"sv, m.id) || !readString(*message, "model"sv, m.model)
            || !readObject(*message, "usage"sv, usage))
            return false;
        if (!usage)
            return true;
        ClaudeUsage &u = m.usage.emplace();
        return readInteger(*usage, "input_tokens"sv, u.inputTokens)
            && readInteger(*usage, "output_tokens"sv, u.outputTokens)
            && readInteger(*usage, "cache_read_input_tokens"sv, u.cacheReadInputTokens)
            && readInteger(*usage, "cache_creation_input_tokens"sv, u.cacheCreationInputTokens);
    }

    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    struct Entry {
        UsageSample sample;
        std::size_t line = 0;
    };

} // namespace

inline std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    JsonLineReader reader;
    std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> table;
    ClaudeRecord record;
    std::string fallbackKey;

    std::string decoded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        simdjson::dom::element root;
        if (reader.parse(decode(lines[i], decoded)).get(root) != simdjson::SUCCESS || !readRecord(root, record))
            continue;
        if (record.type != "assistant"sv || !record.message || !record.message->usage)
            continue;
        const std::optional<Instant> timestamp = parseISO8601(record.timestamp);
        if (!timestamp)
            continue;
        const ClaudeUsage &u = *record.message->usage;
        const std::int64_t in = u.inputTokens.value_or(0);
        const std::int64_t out = u.outputTokens.value_or(0);
        const std::int64_t cacheRead = u.cacheReadInputTokens.value_or(0);
        const std::int64_t cacheCreation = u.cacheCreationInputTokens.value_or(0);
        const std::int64_t total = saturatingSum(in, out, cacheRead, cacheCreation);

        std::string_view key;
        if (record.message->id) {
            key = *record.message->id;
        } else {
            fallbackKey.assign(record.timestamp);
            fallbackKey += '-';
            fallbackKey += std::to_string(i);
            key = fallbackKey;
        }

        auto it = table.find(key);
        if (it == table.end() ? total < 0 : total <= it->second.sample.totalTokens)
            continue;
        UsageSample sample;
        sample.provider = Provider::claude;
        sample.timestamp = *timestamp;
        if (record.message->model)
            sample.model.emplace(*record.message->model);
        sample.inputTokens = in;
        sample.outputTokens = out;
        sample.cachedInputTokens = cacheRead;
        sample.reasoningTokens = 0;
        sample.totalTokens = total;
        sample.confidence = MeasurementConfidence::observed;
        if (it == table.end())
            table.emplace(std::string(key), Entry{ std::move(sample), i });
        else
            it->second = Entry{ std::move(sample), i };
    }

    std::vector<Entry> entries;
    entries.reserve(table.size());
    for (auto &[key, entry] : table)
        entries.push_back(std::move(entry));
    // Equal time stamps keep line order, so the result does not depend on the table's order.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        return a.sample.timestamp != b.sample.timestamp ? a.sample.timestamp < b.sample.timestamp : a.line < b.line;
    });
    std::vector<UsageSample> samples;
    samples.reserve(entries.size());
    for (Entry &entry : entries)
        samples.push_back(std::move(entry.sample));
    return samples;
}

} // namespace tokavane::reference::claude

namespace tokavane::reference::codex
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::object;

    constexpr std::array<std::string_view, 5> countKeys{ "input_tokens"sv, "cached_input_tokens"sv, "output_tokens"sv,
        "reasoning_output_tokens"sv, "total_tokens"sv };

    /// The five counts of a token-usage object, in the order of `countKeys`.
    using CodexTokenUsage = std::array<std::optional<std::int64_t>, 5>;

    struct CodexRecord {
        std::string_view timestamp;
        std::string_view type;
        std::string_view payloadType;
        std::optional<CodexTokenUsage> lastTokenUsage;
        /// The running total the tool writes beside the last turn's usage; only used to recognise repeats.
        std::optional<CodexTokenUsage> totalTokenUsage;
    };

    bool readUsage(object o, CodexTokenUsage &usage)
    {
        for (std::size_t k = 0; k < countKeys.size(); ++k) {
            if (!StrictJson::readInteger(o, countKeys[k], usage[k]))
                return false;
        }
        return true;
    }

    bool readRecord(simdjson::dom::element root, CodexRecord &record)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        std::optional<object> payload;
        if (!readString(top, "timestamp"sv, timestamp) || !timestamp || !readString(top, "type"sv, type) || !type
            || !readObject(top, "payload"sv, payload) || !payload)
            return false;
        std::optional<std::string_view> payloadType;
        std::optional<object> info;
        if (!readString(*payload, "type"sv, payloadType) || !payloadType || !readObject(*payload, "info"sv, info))
            return false;
        record.timestamp = *timestamp;
        record.type = *type;
        record.payloadType = *payloadType;
        record.lastTokenUsage.reset();
        record.totalTokenUsage.reset();
        if (!info)
            return true;
        std::optional<object> last;
        if (!readObject(*info, "last_token_usage"sv, last))
            return false;
        if (last && !readUsage(*last, record.lastTokenUsage.emplace()))
            return false;
        // Not part of the record's contract: a malformed running total leaves the line usable and is
        // treated as absent.
        if (const auto total = member(*info, "total_token_usage"sv)) {
            object o;
            CodexTokenUsage usage;
            if (total->get_object().get(o) == simdjson::SUCCESS && readUsage(o, usage))
                record.totalTokenUsage = usage;
        }
        return true;
    }

} // namespace

inline std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    JsonLineReader reader;
    std::vector<UsageSample> samples;
    CodexRecord record;
    // The running total of the last line that yielded a sample. The tool writes an unchanged token-count
    // event again, often within a second; a line whose running total equals this one is such a repeat.
    std::optional<CodexTokenUsage> previousTotal;

    std::string decoded;
    for (const std::string_view line : lines) {
        simdjson::dom::element root;
        if (reader.parse(decode(line, decoded)).get(root) != simdjson::SUCCESS || !readRecord(root, record))
            continue;
        if (record.type != "event_msg"sv || record.payloadType != "token_count"sv || !record.lastTokenUsage)
            continue;
        const std::optional<Instant> timestamp = parseISO8601(record.timestamp);
        if (!timestamp)
            continue;
        if (record.totalTokenUsage && previousTotal && *record.totalTokenUsage == *previousTotal)
            continue;
        previousTotal = record.totalTokenUsage;

        const CodexTokenUsage &u = *record.lastTokenUsage;
        UsageSample &sample = samples.emplace_back();
        sample.provider = Provider::codex;
        sample.timestamp = *timestamp;
        sample.inputTokens = u[0].value_or(0);
        sample.cachedInputTokens = u[1].value_or(0);
        sample.outputTokens = u[2].value_or(0);
        sample.reasoningTokens = u[3].value_or(0);
        sample.totalTokens = u[4] ? *u[4] : saturatingSum(sample.inputTokens, sample.outputTokens);
        sample.confidence = MeasurementConfidence::observed;
    }
    return samples;
}

} // namespace tokavane::reference::codex
