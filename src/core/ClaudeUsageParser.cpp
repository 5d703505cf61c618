// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClaudeUsageParser.h"

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/OnDemandJson.h"
#include "core/Saturating.h"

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

    namespace ondemand = simdjson::ondemand;

    // A member that only adds detail to a record: one of another JSON type is taken as absent, and never costs the
    // record.
    void readLenient(ondemand::value value, std::optional<std::string_view> &out)
    {
        if (!OnDemandJson::readString(value, out))
            out.reset();
    }
    void readLenient(ondemand::value value, std::optional<std::int64_t> &out)
    {
        if (!OnDemandJson::readInteger(value, out))
            out.reset();
    }

    bool readUsage(ondemand::object usage, ClaudeUsage &u)
    {
        using namespace OnDemandJson;
        return forMembers(usage, usageKeys, [&u](std::size_t k, ondemand::value value) {
            switch (k) {
            case 0:
                return readInteger(value, u.inputTokens);
            case 1:
                return readInteger(value, u.outputTokens);
            case 2:
                return readInteger(value, u.cacheReadInputTokens);
            case 3:
                return readInteger(value, u.cacheCreationInputTokens);
            default: {
                ondemand::object split;
                if (value.get_object().get(split) != simdjson::SUCCESS)
                    return true; // no split
                const bool read = forMembers(split, cacheCreationKeys, [&u](std::size_t d, ondemand::value count) {
                    readLenient(count, d == 0 ? u.cacheCreation5m : u.cacheCreation1h);
                    return true;
                });
                u.hasCacheCreationSplit = u.cacheCreation5m || u.cacheCreation1h;
                return read;
            }
            }
        });
    }

    bool readMessage(ondemand::object message, ClaudeMessage &m)
    {
        using namespace OnDemandJson;
        return forMembers(message, messageKeys, [&m](std::size_t k, ondemand::value value) {
            if (k == 0)
                return readString(value, m.id);
            if (k == 1)
                return readString(value, m.model);
            std::optional<ondemand::object> usage;
            if (!readObject(value, usage))
                return false;
            return !usage || readUsage(*usage, m.usage.emplace());
        });
    }

    // Fills `record` from a line read on demand; false when the line is not a readable record or cannot be an
    // assistant record. Only the members below are parsed; the rest of the line (the message's content, mostly) is
    // skipped over, its structure checked but its values not read.
    bool readRecord(ondemand::document &document, ClaudeRecord &record)
    {
        using namespace OnDemandJson;
        ondemand::object top;
        if (document.get_object().get(top) != simdjson::SUCCESS)
            return false;
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        record.message.reset();
        record.requestId.reset();
        record.cwd.reset();
        record.sessionId.reset();
        const bool read = forMembers(top, recordKeys, [&](std::size_t k, ondemand::value value) {
            switch (k) {
            case 0:
                return readString(value, timestamp);
            case 1:
                // A record of another type yields nothing: no need to read on.
                return readString(value, type) && type == "assistant"sv;
            case 2: {
                std::optional<ondemand::object> message;
                if (!readObject(value, message))
                    return false;
                return !message || readMessage(*message, record.message.emplace());
            }
            case 3:
                readLenient(value, record.requestId);
                return true;
            case 4:
                readLenient(value, record.cwd);
                return true;
            default:
                readLenient(value, record.sessionId);
                return true;
            }
        });
        if (!read || !atEnd(document) || !timestamp || !type)
            return false;
        record.timestamp = *timestamp;
        record.type = *type;
        return true;
    }

    // Together with std::equal_to<>, this lets the table be searched by string_view without
    // building a std::string for each lookup.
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

    // The sample of one parsed line, when it is a usable assistant record, but for its texts (see takeTexts()).
    bool sampleOf(ondemand::document &document, ClaudeRecord &record, UsageSample &sample)
    {
        if (!readRecord(document, record))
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
        return true;
    }

    // The texts of a sample that sampleOf() gave: copied only for a sample that is kept.
    void takeTexts(const ClaudeRecord &record, UsageSample &sample)
    {
        assign(sample.model, record.message->model);
        assign(sample.project, record.cwd);
        assign(sample.sessionId, record.sessionId);
    }

} // namespace

bool readRecord(std::string_view line, bool padded, JsonLineReader &reader, Record &out)
{
    ondemand::document document;
    if (reader.iterateLine(line, padded).get(document) != simdjson::SUCCESS)
        return false;
    ClaudeRecord record;
    if (!sampleOf(document, record, out.sample))
        return false;
    takeTexts(record, out.sample);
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
        ondemand::document document;
        if (reader.iterateLine(lines[i], padded).get(document) != simdjson::SUCCESS
            || !sampleOf(document, record, sample))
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
        takeTexts(record, sample);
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
    // Nothing is known about the bytes behind these views, so the lines are passed as not padded.
    return parseSelected(lines, selected, false, reader);
}

std::vector<UsageSample> parse(const std::vector<std::string> &lines)
{
    // The views borrow from `lines`, which outlives this call; the returned samples do not depend
    // on them.
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return parse(std::span<const std::string_view>(views));
}

} // namespace tokavane::ClaudeUsageParser
