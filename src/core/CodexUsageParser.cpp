// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexUsageParser.h"

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/OnDemandJson.h"
#include "core/Saturating.h"
#include "core/StrictJson.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>

namespace tokavane::CodexUsageParser
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::object;

    constexpr std::array<std::string_view, 6> countKeys{ "input_tokens"sv, "cached_input_tokens"sv, "output_tokens"sv,
        "reasoning_output_tokens"sv, "total_tokens"sv, "cache_write_input_tokens"sv };
    constexpr std::size_t cacheWriteCount = 5;

    struct CodexRecord {
        std::string_view timestamp;
        std::string_view type;
        std::string_view payloadType;
        std::optional<CodexTokenUsage> lastTokenUsage;
        /// The running total the tool writes beside the last turn's usage: it tells repeats, and what a turn spent
        /// when its own usage is missing.
        std::optional<CodexTokenUsage> totalTokenUsage;
    };

    // The first five counts are read strictly; the cache writes, a later addition, only add detail: of another JSON
    // type they are taken as absent and never cost the line.
    bool readUsage(object o, CodexTokenUsage &usage)
    {
        const StrictJson::Members counts(o, countKeys);
        for (std::size_t k = 0; k < cacheWriteCount; ++k) {
            if (!StrictJson::readInteger(counts.values[k], usage[k]))
                return false;
        }
        if (!StrictJson::readInteger(counts.values[cacheWriteCount], usage[cacheWriteCount]))
            usage[cacheWriteCount].reset();
        return true;
    }

    constexpr std::array<std::string_view, 3> recordKeys{ "timestamp"sv, "type"sv, "payload"sv };
    constexpr std::array<std::string_view, 2> payloadKeys{ "type"sv, "info"sv };
    constexpr std::array<std::string_view, 2> infoKeys{ "last_token_usage"sv, "total_token_usage"sv };

    bool readRecord(simdjson::dom::element root, CodexRecord &record)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        const Members fields(top, recordKeys);
        std::optional<std::string_view> timestamp;
        std::optional<std::string_view> type;
        std::optional<object> payload;
        if (!readString(fields.values[0], timestamp) || !timestamp || !readString(fields.values[1], type) || !type
            || !readObject(fields.values[2], payload) || !payload)
            return false;
        const Members payloadFields(*payload, payloadKeys);
        std::optional<std::string_view> payloadType;
        std::optional<object> info;
        if (!readString(payloadFields.values[0], payloadType) || !payloadType
            || !readObject(payloadFields.values[1], info))
            return false;
        record.timestamp = *timestamp;
        record.type = *type;
        record.payloadType = *payloadType;
        record.lastTokenUsage.reset();
        record.totalTokenUsage.reset();
        if (!info)
            return true;
        const Members infoFields(*info, infoKeys);
        std::optional<object> last;
        if (!readObject(infoFields.values[0], last))
            return false;
        if (last && !readUsage(*last, record.lastTokenUsage.emplace()))
            return false;
        // Not part of the record's contract: a malformed running total leaves the line usable and is
        // treated as absent.
        if (const auto &total = infoFields.values[1]) {
            object o;
            CodexTokenUsage usage;
            if (total->get_object().get(o) == simdjson::SUCCESS && readUsage(o, usage))
                record.totalTokenUsage = usage;
        }
        return true;
    }

    std::int64_t difference(std::int64_t a, std::int64_t b)
    {
        return saturatingSum(a, -static_cast<__int128>(b));
    }

    // The counts a turn spent when its event gives the running total but not the turn's own usage: how much the
    // running total grew since the event last counted. Nothing when no running total is known before it in the
    // file, or when a count went down (the total was reset, not grown).
    std::optional<CodexTokenUsage> growth(const CodexTokenUsage &total, const std::optional<CodexTokenUsage> &previous)
    {
        if (!previous)
            return std::nullopt;
        CodexTokenUsage grown;
        for (std::size_t k = 0; k < grown.size(); ++k) {
            const std::int64_t d = difference(total[k].value_or(0), (*previous)[k].value_or(0));
            if (d < 0)
                return std::nullopt;
            grown[k] = d;
        }
        if (!total[4])
            grown[4].reset();
        return grown;
    }

    // The sample of a token-count event with a readable time stamp, unless it is a repeat. `previousTotal` is the
    // running total of the last event that yielded a sample, and is updated: the tool writes an unchanged event
    // again, often within a second, and one whose running total equals that one is such a repeat. An event without
    // the turn's usage counts the growth of the running total. The model, project and session are left as they
    // were.
    bool sampleOf(const CodexRecord &record, std::optional<CodexTokenUsage> &previousTotal, UsageSample &sample)
    {
        if (record.type != "event_msg"sv || record.payloadType != "token_count"sv
            || (!record.lastTokenUsage && !record.totalTokenUsage))
            return false;
        const std::optional<Instant> timestamp = parseISO8601(record.timestamp);
        if (!timestamp)
            return false;
        if (record.totalTokenUsage && previousTotal && *record.totalTokenUsage == *previousTotal)
            return false;
        std::optional<CodexTokenUsage> grown;
        if (!record.lastTokenUsage) {
            grown = growth(*record.totalTokenUsage, previousTotal);
            if (!grown)
                return false;
        }
        const CodexTokenUsage &u = record.lastTokenUsage ? *record.lastTokenUsage : *grown;
        sample.provider = Provider::codex;
        sample.timestamp = *timestamp;
        sample.inputTokens = u[0].value_or(0);
        sample.cachedInputTokens = u[1].value_or(0);
        sample.outputTokens = u[2].value_or(0);
        sample.reasoningTokens = u[3].value_or(0);
        sample.totalTokens = u[4] ? *u[4] : saturatingSum(sample.inputTokens, sample.outputTokens);
        if (grown && sample.totalTokens <= 0)
            return false; // the running total did not grow
        previousTotal = record.totalTokenUsage;
        sample.confidence = MeasurementConfidence::observed;
        // The tool counts cached input inside the input; reasoning is part of the output.
        sample.kinds.input = difference(sample.inputTokens, sample.cachedInputTokens);
        sample.kinds.output = sample.outputTokens;
        sample.kinds.cacheRead = sample.cachedInputTokens;
        sample.kinds.cacheWrite5m = u[cacheWriteCount].value_or(0);
        sample.kinds.cacheWrite1h = 0;
        return true;
    }

    constexpr std::array<std::string_view, 4> sessionKeys{ "cwd"sv, "session_id"sv, "id"sv, "response_id"sv };

    // Takes a session header's members (cwd, session_id, id) or a usage record's response_id into the state.
    void applyContext(bool header, const std::array<std::optional<std::string_view>, 4> &values, ReadState &state)
    {
        if (!header) {
            state.responseId.assign(values[3].value_or(std::string_view()));
            return;
        }
        // A sub-agent's rollout names its parent's session beside its own id: its tokens belong to that session.
        const std::optional<std::string_view> session = values[1] ? values[1] : values[2];
        const std::optional<std::string_view> rollout = values[2] ? values[2] : values[1];
        state.project = values[0] ? std::optional<std::string>(*values[0]) : std::nullopt;
        state.sessionId = session ? std::optional<std::string>(*session) : std::nullopt;
        state.rolloutId.assign(rollout.value_or(std::string_view()));
        state.responseId.clear();
    }

    // Notes what a session header or a response's usage record tells about the token counts after it: the folder
    // and session of the rollout, or the response the next count is for. Members of another JSON type are taken as
    // absent. True when the line is one of those records.
    bool noteContext(simdjson::dom::element root, ReadState &state)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        const Members fields(top, recordKeys);
        std::optional<std::string_view> type;
        std::optional<object> payload;
        if (!readString(fields.values[1], type) || !type || !readObject(fields.values[2], payload) || !payload)
            return false;
        const bool header = *type == "session_meta"sv;
        if (!header && *type != "token_usage_record"sv)
            return false;
        const Members payloadFields(*payload, sessionKeys);
        std::array<std::optional<std::string_view>, 4> values;
        for (std::size_t k = 0; k < values.size(); ++k) {
            if (!readString(payloadFields.values[k], values[k]))
                values[k].reset();
        }
        applyContext(header, values, state);
        return true;
    }

    namespace ondemand = simdjson::ondemand;

    /// What noteContext() reads, on demand: the other members of a header (its instructions, mostly) are skipped
    /// unparsed. For a line whose type is plainly a header's or a usage record's.
    bool noteContextOnDemand(std::string_view line, bool padded, JsonLineReader &reader, ReadState &state)
    {
        using namespace OnDemandJson;
        ondemand::document document;
        ondemand::object top;
        if (reader.iterateLine(line, padded).get(document) != simdjson::SUCCESS
            || document.get_object().get(top) != simdjson::SUCCESS)
            return false;
        std::optional<std::string_view> type;
        bool header = false;
        bool noted = false;
        std::array<std::optional<std::string_view>, 4> values;
        // Copied out: the state outlives the document.
        std::array<std::string, 4> texts;
        const bool read = forMembers(top, recordKeys, [&](std::size_t k, ondemand::value value) {
            if (k == 0)
                return true;
            if (k == 1) {
                if (!readString(value, type) || !type)
                    return false;
                header = *type == "session_meta"sv;
                return header || *type == "token_usage_record"sv;
            }
            // The type comes first in every such line (the caller saw it), so it is known here.
            std::optional<ondemand::object> payload;
            if (!type || !readObject(value, payload) || !payload)
                return false;
            if (!forMembers(*payload, sessionKeys, [&](std::size_t m, ondemand::value v) {
                    std::optional<std::string_view> text;
                    if (readString(v, text) && text) {
                        texts[m].assign(*text);
                        values[m] = texts[m];
                    }
                    return true;
                }))
                return false;
            noted = true;
            return true;
        });
        if (!read || !noted || !atEnd(document))
            return false;
        applyContext(header, values, state);
        return true;
    }

    // What counts a model response once across files: the response's id, or else the rollout's id with the running
    // total after it. Empty when neither is known.
    void keyOf(const CodexRecord &record, ReadState &state, std::string &key)
    {
        key.clear();
        if (!state.responseId.empty()) {
            key.assign("r");
            key.append(state.responseId);
            state.responseId.clear();
        } else if (!state.rolloutId.empty() && record.totalTokenUsage) {
            key.assign("t");
            key.append(state.rolloutId);
            for (const std::optional<std::int64_t> &count : *record.totalTokenUsage) {
                key.push_back(count ? ':' : '-');
                if (count) {
                    char digits[24];
                    const auto written = std::to_chars(digits, digits + sizeof digits, *count);
                    key.append(digits, written.ptr);
                }
            }
        }
    }

    // Takes what the state says about the rollout into a sample it yielded.
    void contextOf(const ReadState &state, UsageSample &sample)
    {
        sample.project = state.project;
        sample.sessionId = state.sessionId;
    }

    // What follows a line's time stamp when the line opens with it, written plainly: {"timestamp":"...", the text
    // holding no quote or backslash. Two lines of that form with the same rest differ only in that member's text.
    std::optional<std::string_view> restAfterTimestamp(std::string_view line)
    {
        constexpr std::string_view opening = R"({"timestamp":")";
        if (!line.starts_with(opening))
            return std::nullopt;
        for (std::size_t i = opening.size(); i < line.size(); ++i) {
            if (line[i] == '"')
                return line.substr(i + 1);
            if (line[i] == '\\')
                return std::nullopt;
        }
        return std::nullopt;
    }

} // namespace

namespace
{

    // LineFilter::plainType() of `line`, told at once for the tool's usual opening {"timestamp":"...","type":"...",
    // `rest` being what follows that time stamp (see restAfterTimestamp()).
    std::optional<std::string_view> typeOf(std::string_view line, std::optional<std::string_view> rest)
    {
        constexpr std::string_view typeMember = R"(,"type":")";
        if (rest && rest->starts_with(typeMember)) {
            const std::string_view value = rest->substr(typeMember.size());
            const std::size_t end = value.find_first_of("\\\"");
            if (end != std::string_view::npos && value[end] == '"')
                return value.substr(0, end);
        }
        return LineFilter::plainType(line);
    }

    // A selected line: true with the sample when it yields one; else what it tells is noted into `state`. A context
    // record is read on demand, a line of a type that neither yields nor tells is not read at all, and a token count
    // (small, and made of the counts it holds) or a line whose type is not written plainly is parsed whole.
    bool readSelected(std::string_view line, std::optional<std::string_view> rest, bool padded, JsonLineReader &reader,
        ReadState &state, CodexRecord &record, UsageSample &sample)
    {
        const std::optional<std::string_view> type = typeOf(line, rest);
        if (type && (*type == "session_meta"sv || *type == "token_usage_record"sv)) {
            noteContextOnDemand(line, padded, reader, state);
            return false;
        }
        if (type && *type != "event_msg"sv)
            return false;
        simdjson::dom::element root;
        if (reader.parseLine(line, padded).get(root) != simdjson::SUCCESS)
            return false;
        if (readRecord(root, record) && sampleOf(record, state.previousTotal, sample))
            return true;
        if (!type)
            noteContext(root, state); // an event tells nothing; a line of a type written with escapes may
        return false;
    }

} // namespace

std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader, std::vector<std::uint64_t> *keys)
{
    std::vector<UsageSample> samples;
    samples.reserve(selected.size()); // at most one sample a selected line
    if (keys)
        keys->clear();
    CodexRecord record;
    UsageSample sample;
    ReadState state;
    std::string key;
    // Of the last line that yielded a sample, its rest after the time stamp when restAfterTimestamp() finds one.
    std::optional<std::string_view> previousRest;

    // Only a token-count event yields a sample, and only a session header or a response's usage record says more
    // about one; the lines that cannot be one of those are not selected, and skipping them gives the same result as
    // parsing them.
    for (const std::uint32_t i : selected) {
        // The tool's repeats are byte for byte the line they repeat, time stamp aside. Such a line cannot yield: if
        // it is valid its running total is the previous one, and if it is not it yields nothing anyway. It needs no
        // parse.
        const std::optional<std::string_view> rest = restAfterTimestamp(lines[i]);
        if (state.previousTotal && previousRest && rest && *rest == *previousRest)
            continue;
        if (!readSelected(lines[i], rest, padded, reader, state, record, sample))
            continue;
        previousRest = rest;
        contextOf(state, sample);
        keyOf(record, state, key);
        samples.push_back(std::move(sample));
        sample.model.reset(); // moved from: no longer empty
        if (keys)
            keys->push_back(keyHash(key));
    }
    return samples;
}

std::uint64_t keyHash(std::string_view key)
{
    if (key.empty())
        return 0;
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    return h == 0 ? 1 : h;
}

std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader)
{
    return parseSelected(lines, selected, padded, reader, nullptr);
}

namespace
{

    constexpr std::array<std::string_view, 1> turnPayloadKeys{ "model"sv };

    // The model a turn-context record names: true when the line is such a record and names one.
    bool turnModel(simdjson::dom::element root, std::string_view &model)
    {
        using namespace StrictJson;
        object top;
        if (root.get_object().get(top) != simdjson::SUCCESS)
            return false;
        const Members fields(top, recordKeys);
        std::optional<std::string_view> type;
        std::optional<object> payload;
        if (!readString(fields.values[1], type) || type != "turn_context"sv || !readObject(fields.values[2], payload)
            || !payload)
            return false;
        const Members payloadFields(*payload, turnPayloadKeys);
        std::optional<std::string_view> name;
        if (!readString(payloadFields.values[0], name) || !name)
            return false;
        model = *name;
        return true;
    }

} // namespace

bool readLine(
    std::string_view line, bool padded, JsonLineReader &reader, ReadState &state, UsageSample &sample, std::string &key)
{
    const std::optional<std::string_view> type = LineFilter::plainType(line);
    if (type && *type != "turn_context"sv) {
        // Only a turn context's model is read whole; the other records as the scan reads them.
        CodexRecord record;
        if (!readSelected(line, restAfterTimestamp(line), padded, reader, state, record, sample))
            return false;
        if (state.model.empty())
            sample.model.reset();
        else
            sample.model = state.model;
        contextOf(state, sample);
        keyOf(record, state, key);
        return true;
    }
    simdjson::dom::element root;
    if (reader.parseLine(line, padded).get(root) != simdjson::SUCCESS)
        return false;
    CodexRecord record;
    if (!readRecord(root, record) || record.type != "event_msg"sv) {
        std::string_view model;
        if (turnModel(root, model))
            state.model.assign(model);
        else
            noteContext(root, state);
        return false;
    }
    if (!sampleOf(record, state.previousTotal, sample))
        return false;
    if (state.model.empty())
        sample.model.reset();
    else
        sample.model = state.model;
    contextOf(state, sample);
    keyOf(record, state, key);
    return true;
}

std::vector<UsageSample> parse(std::span<const std::string_view> lines)
{
    std::vector<std::uint32_t> selected;
    LineFilter::selectLines(lines, lineShapes, selected);
    JsonLineReader reader;
    return parseSelected(lines, selected, false, reader);
}

std::vector<UsageSample> parse(const std::vector<std::string> &lines)
{
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return parse(std::span<const std::string_view>(views));
}

} // namespace tokavane::CodexUsageParser
