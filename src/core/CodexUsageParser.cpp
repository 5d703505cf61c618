// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexUsageParser.h"

#include "core/ISO8601.h"
#include "core/JsonLineReader.h"
#include "core/LineFilter.h"
#include "core/Saturating.h"
#include "core/StrictJson.h"

#include <array>
#include <cstdint>
#include <optional>

namespace tokavane::CodexUsageParser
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
        const StrictJson::Members counts(o, countKeys);
        for (std::size_t k = 0; k < countKeys.size(); ++k) {
            if (!StrictJson::readInteger(counts.values[k], usage[k]))
                return false;
        }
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

    // The sample of a token-count event with a readable time stamp, unless it is a repeat. `previousTotal` is the
    // running total of the last event that yielded a sample, and is updated: the tool writes an unchanged event
    // again, often within a second, and one whose running total equals that one is such a repeat. The model is left
    // as it was.
    bool sampleOf(const CodexRecord &record, std::optional<CodexTokenUsage> &previousTotal, UsageSample &sample)
    {
        if (record.type != "event_msg"sv || record.payloadType != "token_count"sv || !record.lastTokenUsage)
            return false;
        const std::optional<Instant> timestamp = parseISO8601(record.timestamp);
        if (!timestamp)
            return false;
        if (record.totalTokenUsage && previousTotal && *record.totalTokenUsage == *previousTotal)
            return false;
        previousTotal = record.totalTokenUsage;

        const CodexTokenUsage &u = *record.lastTokenUsage;
        sample.provider = Provider::codex;
        sample.timestamp = *timestamp;
        sample.inputTokens = u[0].value_or(0);
        sample.cachedInputTokens = u[1].value_or(0);
        sample.outputTokens = u[2].value_or(0);
        sample.reasoningTokens = u[3].value_or(0);
        sample.totalTokens = u[4] ? *u[4] : saturatingSum(sample.inputTokens, sample.outputTokens);
        sample.confidence = MeasurementConfidence::observed;
        return true;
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

std::vector<UsageSample> parseSelected(std::span<const std::string_view> lines, std::span<const std::uint32_t> selected,
    bool padded, JsonLineReader &reader)
{
    std::vector<UsageSample> samples;
    samples.reserve(selected.size()); // at most one sample a selected line
    CodexRecord record;
    UsageSample sample;
    // Of the last line that yielded a sample: its running total, and its rest after the time stamp when
    // restAfterTimestamp() finds one.
    std::optional<CodexTokenUsage> previousTotal;
    std::optional<std::string_view> previousRest;

    // Only a token-count event yields a sample; the lines that cannot be one are not selected, and skipping them
    // gives the same result as parsing them.
    for (const std::uint32_t i : selected) {
        // The tool's repeats are byte for byte the line they repeat, time stamp aside. Such a line cannot yield: if
        // it is valid its running total is the previous one, and if it is not it yields nothing anyway. It needs no
        // parse.
        const std::optional<std::string_view> rest = restAfterTimestamp(lines[i]);
        if (previousTotal && previousRest && rest && *rest == *previousRest)
            continue;
        simdjson::dom::element root;
        if (reader.parseLine(lines[i], padded).get(root) != simdjson::SUCCESS || !readRecord(root, record)
            || !sampleOf(record, previousTotal, sample))
            continue;
        previousRest = rest;
        samples.push_back(sample);
    }
    return samples;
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

bool readLine(std::string_view line, bool padded, JsonLineReader &reader, ReadState &state, UsageSample &sample)
{
    simdjson::dom::element root;
    if (reader.parseLine(line, padded).get(root) != simdjson::SUCCESS)
        return false;
    CodexRecord record;
    if (!readRecord(root, record) || record.type != "event_msg"sv) {
        std::string_view model;
        if (turnModel(root, model))
            state.model.assign(model);
        return false;
    }
    if (!sampleOf(record, state.previousTotal, sample))
        return false;
    if (state.model.empty())
        sample.model.reset();
    else
        sample.model = state.model;
    return true;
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

} // namespace tokavane::CodexUsageParser
