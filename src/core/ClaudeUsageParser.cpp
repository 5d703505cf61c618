// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClaudeUsageParser.h"

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/Saturating.h"
#include "core/StrictJson.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>

namespace tokavane::ClaudeUsageParser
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
        /// cache_creation.ephemeral_5m_input_tokens and ephemeral_1h_input_tokens: the creation split by how long
        /// the cache lives.
        std::optional<std::int64_t> cacheCreation5m;
        std::optional<std::int64_t> cacheCreation1h;
        bool hasCacheCreationSplit = false;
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
        /// The API request the message answered; only used to count a message once across files.
        std::optional<std::string_view> requestId;
        /// The folder the session ran in, and the session.
        std::optional<std::string_view> cwd;
        std::optional<std::string_view> sessionId;
    };

    constexpr std::array<std::string_view, 6> recordKeys{ "timestamp"sv, "type"sv, "message"sv, "requestId"sv, "cwd"sv,
        "sessionId"sv };
    constexpr std::array<std::string_view, 3> messageKeys{ "id"sv, "model"sv, "usage"sv };
    constexpr std::array<std::string_view, 5> usageKeys{ "input_tokens"sv, "output_tokens"sv,
        "cache_read_input_tokens"sv, "cache_creation_input_tokens"sv, "cache_creation"sv };
    constexpr std::array<std::string_view, 2> cacheCreationKeys{ "ephemeral_5m_input_tokens"sv,
        "ephemeral_1h_input_tokens"sv };

    // A member that only adds detail to a record: one of another JSON type is taken as absent, and never costs the
    // record.
    void readLenient(const std::optional<simdjson::dom::element> &value, std::optional<std::string_view> &out)
    {
        if (!StrictJson::readString(value, out))
            out.reset();
    }
    void readLenient(const std::optional<simdjson::dom::element> &value, std::optional<std::int64_t> &out)
    {
        if (!StrictJson::readInteger(value, out))
            out.reset();
    }

    // Fills `record` from a parsed line; false when the line is not a readable record.
    bool readRecord(simdjson::dom::element root, ClaudeRecord &record)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        const Members fields(top, recordKeys);
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        std::optional<object> message;
        if (!readString(fields.values[0], timestamp) || !timestamp || !readString(fields.values[1], type) || !type
            || !readObject(fields.values[2], message))
            return false;
        record.timestamp = *timestamp;
        record.type = *type;
        record.message.reset();
        // Not part of the record's contract: a request id of another JSON type leaves the line usable and is
        // treated as absent.
        readLenient(fields.values[3], record.requestId);
        readLenient(fields.values[4], record.cwd);
        readLenient(fields.values[5], record.sessionId);
        if (!message)
            return true;
        ClaudeMessage &m = record.message.emplace();
        const Members messageFields(*message, messageKeys);
        std::optional<object> usage;
        if (!readString(messageFields.values[0], m.id) || !readString(messageFields.values[1], m.model)
            || !readObject(messageFields.values[2], usage))
            return false;
        if (!usage)
            return true;
        ClaudeUsage &u = m.usage.emplace();
        const Members counts(*usage, usageKeys);
        if (!readInteger(counts.values[0], u.inputTokens) || !readInteger(counts.values[1], u.outputTokens)
            || !readInteger(counts.values[2], u.cacheReadInputTokens)
            || !readInteger(counts.values[3], u.cacheCreationInputTokens))
            return false;
        object split;
        if (counts.values[4] && counts.values[4]->get_object().get(split) == simdjson::SUCCESS) {
            const Members durations(split, cacheCreationKeys);
            readLenient(durations.values[0], u.cacheCreation5m);
            readLenient(durations.values[1], u.cacheCreation1h);
            u.hasCacheCreationSplit = u.cacheCreation5m || u.cacheCreation1h;
        }
        return true;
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

namespace
{

    void assign(std::optional<std::string> &to, const std::optional<std::string_view> &from)
    {
        if (from)
            to.emplace(*from);
        else
            to.reset();
    }

    // The sample of one parsed line, when it is a usable assistant record.
    bool sampleOf(simdjson::dom::element root, ClaudeRecord &record, UsageSample &sample)
    {
        if (!readRecord(root, record))
            return false;
        if (record.type != "assistant"sv || !record.message || !record.message->usage)
            return false;
        const std::optional<Instant> timestamp = parseISO8601(record.timestamp);
        if (!timestamp)
            return false;
        const ClaudeUsage &u = *record.message->usage;
        const std::int64_t in = u.inputTokens.value_or(0);
        const std::int64_t out = u.outputTokens.value_or(0);
        const std::int64_t cacheRead = u.cacheReadInputTokens.value_or(0);
        const std::int64_t cacheCreation = u.cacheCreationInputTokens.value_or(0);
        sample.provider = Provider::claude;
        sample.timestamp = *timestamp;
        if (record.message->model)
            sample.model.emplace(*record.message->model);
        else
            sample.model.reset();
        sample.inputTokens = in;
        sample.outputTokens = out;
        sample.cachedInputTokens = cacheRead;
        sample.reasoningTokens = 0;
        sample.totalTokens = saturatingSum(in, out, cacheRead, cacheCreation);
        sample.confidence = MeasurementConfidence::observed;
        sample.kinds.input = in;
        sample.kinds.output = out;
        sample.kinds.cacheRead = cacheRead;
        // Without the split, the creation is taken to be for the 5-minute cache, the tool's default.
        if (u.hasCacheCreationSplit) {
            sample.kinds.cacheWrite5m = u.cacheCreation5m.value_or(0);
            sample.kinds.cacheWrite1h = u.cacheCreation1h.value_or(0);
        } else {
            sample.kinds.cacheWrite5m = cacheCreation;
            sample.kinds.cacheWrite1h = 0;
        }
        assign(sample.project, record.cwd);
        assign(sample.sessionId, record.sessionId);
        return true;
    }

} // namespace

bool readRecord(std::string_view line, bool padded, JsonLineReader &reader, Record &out)
{
    simdjson::dom::element root;
    if (reader.parseLine(line, padded).get(root) != simdjson::SUCCESS)
        return false;
    ClaudeRecord record;
    if (!sampleOf(root, record, out.sample))
        return false;
    out.id = record.message->id;
    out.requestId = record.requestId;
    out.timestamp = record.timestamp;
    return true;
}

std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader)
{
    std::unordered_map<std::string, Entry, StringHash, std::equal_to<>> table;
    ClaudeRecord record;
    std::string fallbackKey;
    UsageSample sample;

    // Only an assistant record can yield a sample; the lines that cannot be one are not selected, and skipping them
    // gives the same result as parsing them.
    for (const std::uint32_t selectedLine : selected) {
        const std::size_t i = selectedLine;
        simdjson::dom::element root;
        if (reader.parseLine(lines[i], padded).get(root) != simdjson::SUCCESS || !sampleOf(root, record, sample))
            continue;
        const std::int64_t total = sample.totalTokens;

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

std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    std::vector<std::uint32_t> selected;
    LineFilter::selectLines(lines, lineShape, selected);
    JsonLineReader reader;
    return parseSelected(lines, selected, false, reader);
}

std::vector<UsageSample> parse(const std::vector<std::string> &lines)
{
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return parse(std::span<const std::string_view>(views));
}

} // namespace tokavane::ClaudeUsageParser
