// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ClaudeLimits.h"

#include "core/AtomicFile.h"
#include "core/JsonLineReader.h"
#include "core/JsonText.h"
#include "core/StrictJson.h"

#include <system_error>

namespace tokavane
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::element;
    using simdjson::dom::object;

    // Written by encode() and required exactly by decode(). record() refuses to overwrite a file
    // whose version is higher, so raising this number keeps builds with the lower one from
    // replacing the new records.
    constexpr std::int64_t fileVersion = 1;
    /// A record is a few hundred bytes; anything far larger is not ours.
    constexpr std::size_t maxFileBytes = 64 * 1024;

    // The raw count is in microseconds only while Instant ticks in microseconds; the ...Us members
    // of the file depend on that. 1.5 seconds after the epoch gives 1500000, and
    // instantFromMicros() reverses it.
    std::int64_t microsSinceEpoch(Instant t)
    {
        return t.time_since_epoch().count();
    }

    Instant instantFromMicros(std::int64_t us)
    {
        return Instant{ std::chrono::microseconds{ us } };
    }

    // Gives a window only when both the percentage and the reset time can be read, so one bad
    // window costs neither the other one nor the document. The length is not in the document; the
    // caller passes it in.
    std::optional<QuotaWindow> statusLineWindow(object rateLimits, std::string_view key, std::int64_t minutes)
    {
        std::optional<object> o;
        if (!StrictJson::readObject(rateLimits, key, o) || !o)
            return std::nullopt;
        const auto used = StrictJson::member(*o, "used_percentage"sv);
        const auto resets = StrictJson::member(*o, "resets_at"sv);
        if (!used || !used->is_number() || !resets)
            return std::nullopt;
        QuotaWindow window;
        // value_unsafe() skips the error check, which is sound only because is_number() was tested
        // above; whole numbers convert to double as well.
        window.usedPercent = used->get_double().value_unsafe();
        window.resetsAt = StrictJson::instantFromUnixSeconds(*resets);
        if (!window.resetsAt)
            return std::nullopt;
        window.windowMinutes = minutes;
        return window;
    }

    // Starts with the comma that ends the previous member, so it must follow at least one written
    // member. Absent optionals are left out rather than written as null.
    void appendWindow(std::string &out, std::string_view key, const QuotaWindow &window)
    {
        out.append(",\n  ");
        JsonText::appendString(out, key);
        out.append(": {\"usedPercent\": ");
        JsonText::appendNumber(out, window.usedPercent);
        if (window.resetsAt) {
            out.append(", \"resetsAtUs\": ");
            JsonText::appendNumber(out, microsSinceEpoch(*window.resetsAt));
        }
        if (window.windowMinutes) {
            out.append(", \"windowMinutes\": ");
            JsonText::appendNumber(out, *window.windowMinutes);
        }
        out.push_back('}');
    }

    // Returns false only for a malformed window, which makes decode() reject the whole record. An
    // absent window is valid: the result is true and `out` stays empty.
    bool decodeWindow(object record, std::string_view key, std::optional<QuotaWindow> &out)
    {
        out.reset();
        std::optional<object> o;
        if (!StrictJson::readObject(record, key, o))
            return false;
        if (!o)
            return true;
        const auto used = StrictJson::member(*o, "usedPercent"sv);
        if (!used || !used->is_number())
            return false;
        QuotaWindow window;
        window.usedPercent = used->get_double().value_unsafe();
        std::optional<std::int64_t> resetsAt;
        if (!StrictJson::readInteger(*o, "resetsAtUs"sv, resetsAt)
            || !StrictJson::readInteger(*o, "windowMinutes"sv, window.windowMinutes))
            return false;
        if (resetsAt)
            window.resetsAt = instantFromMicros(*resetsAt);
        out = window;
        return true;
    }

    /// The version a record's text claims, when it is a JSON object with an integer "version".
    std::optional<std::int64_t> versionOf(std::string_view text)
    {
        JsonLineReader reader;
        object record;
        if (reader.parse(text).get_object().get(record) != simdjson::SUCCESS)
            return std::nullopt;
        std::optional<std::int64_t> version;
        if (!StrictJson::readInteger(record, "version"sv, version))
            return std::nullopt;
        return version;
    }

} // namespace

std::optional<ClaudeStatusLineDocument> ClaudeStatusLine::parse(std::string_view document)
{
    // The object and string views below point into this reader's document, so it must outlive
    // them; the session id is copied into a string before returning.
    JsonLineReader reader;
    object top;
    if (reader.parse(document).get_object().get(top) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::string_view> sessionId;
    std::optional<std::string_view> promptId;
    std::optional<object> rateLimits;
    if (!StrictJson::readString(top, "session_id"sv, sessionId)
        || !StrictJson::readString(top, "prompt_id"sv, promptId))
        return std::nullopt;
    ClaudeStatusLineDocument out;
    out.sessionId = std::string(sessionId.value_or(std::string_view{}));
    out.isAnswer = promptId.has_value();
    // Presence is noted before the value is read as an object. With a prompt_id and "rate_limits":
    // "x", hasRateLimits is true and both windows stay empty, so merged() does not mistake the
    // document for an answer without limits.
    if (const auto limits = StrictJson::member(top, "rate_limits"sv)) {
        out.hasRateLimits = true;
        if (StrictJson::readObject(limits, rateLimits) && rateLimits) {
            out.fiveHour = statusLineWindow(*rateLimits, "five_hour"sv, fiveHourMinutes);
            out.sevenDay = statusLineWindow(*rateLimits, "seven_day"sv, sevenDayMinutes);
        }
    }
    return out;
}

// Only builds the path; record() creates the folder. The empty test must come before front(),
// which is undefined on an empty string. "/data/state" gives
// "/data/state/tokavane/claude-limits.json", while "state" falls back to the folder under `home`.
std::filesystem::path ClaudeLimitsFile::defaultPath(
    const std::filesystem::path &home, const std::optional<std::string> &xdgStateHome)
{
    // A relative XDG_STATE_HOME is invalid and is ignored, as the base-directory rules say.
    const std::filesystem::path state = xdgStateHome && !xdgStateHome->empty() && xdgStateHome->front() == '/'
        ? std::filesystem::path(*xdgStateHome)
        : home / ".local" / "state";
    return state / "tokavane" / "claude-limits.json";
}

// version, receivedAtUs and sessionId are written unconditionally, so each optional member can
// begin with its own comma and the text stays valid JSON whichever are missing.
std::string ClaudeLimitsFile::encode(const ClaudeLimits &limits)
{
    std::string out = "{\n  \"version\": ";
    JsonText::appendNumber(out, fileVersion);
    out.append(",\n  \"receivedAtUs\": ");
    JsonText::appendNumber(out, microsSinceEpoch(limits.receivedAt));
    out.append(",\n  \"sessionId\": ");
    JsonText::appendString(out, limits.sessionId);
    if (limits.fiveHour)
        appendWindow(out, "fiveHour"sv, *limits.fiveHour);
    if (limits.sevenDay)
        appendWindow(out, "sevenDay"sv, *limits.sevenDay);
    if (limits.answerWithoutLimitsAt) {
        out.append(",\n  \"answerWithoutLimitsAtUs\": ");
        JsonText::appendNumber(out, microsSinceEpoch(*limits.answerWithoutLimitsAt));
    }
    out.append("\n}\n");
    return out;
}

std::optional<ClaudeLimits> ClaudeLimitsFile::decode(std::string_view text)
{
    JsonLineReader reader;
    object record;
    if (reader.parse(text).get_object().get(record) != simdjson::SUCCESS)
        return std::nullopt;
    std::optional<std::int64_t> version;
    std::optional<std::int64_t> receivedAt;
    std::optional<std::string_view> sessionId;
    std::optional<std::int64_t> answerWithoutLimitsAt;
    ClaudeLimits out;
    // An empty optional never equals fileVersion, so a missing version is rejected like a wrong
    // one. The windows are decoded straight into `out`, which is dropped if a later check fails.
    if (!StrictJson::readInteger(record, "version"sv, version) || version != fileVersion
        || !StrictJson::readInteger(record, "receivedAtUs"sv, receivedAt) || !receivedAt
        || !StrictJson::readString(record, "sessionId"sv, sessionId)
        || !StrictJson::readInteger(record, "answerWithoutLimitsAtUs"sv, answerWithoutLimitsAt)
        || !decodeWindow(record, "fiveHour"sv, out.fiveHour) || !decodeWindow(record, "sevenDay"sv, out.sevenDay))
        return std::nullopt;
    out.receivedAt = instantFromMicros(*receivedAt);
    out.sessionId = std::string(sessionId.value_or(std::string_view{}));
    if (answerWithoutLimitsAt)
        out.answerWithoutLimitsAt = instantFromMicros(*answerWithoutLimitsAt);
    return out;
}

// Takes no lock: record() replaces the file atomically, so a reader finds either the old record or
// the new one whole.
std::optional<ClaudeLimits> ClaudeLimitsFile::read(const std::filesystem::path &file)
{
    std::error_code error;
    const std::optional<std::string> text = AtomicFile::read(file, maxFileBytes, error);
    if (!text)
        return std::nullopt;
    return decode(*text);
}

std::optional<ClaudeLimits> ClaudeLimitsFile::merged(
    const std::optional<ClaudeLimits> &recorded, const ClaudeStatusLineDocument &document, Instant receivedAt)
{
    if (document.fiveHour || document.sevenDay) {
        // Times are compared only if the record has figures, since receivedAt means nothing
        // without them. With figures from time 200, a document from 150 is dropped, and one from
        // 200 replaces them.
        if (recorded && recorded->hasFigures() && recorded->receivedAt > receivedAt)
            return std::nullopt;
        ClaudeLimits out = recorded.value_or(ClaudeLimits{});
        out.receivedAt = receivedAt;
        out.sessionId = document.sessionId;
        // Both windows are assigned even if one is empty: a document with only the five-hour
        // window clears a recorded seven-day one. answerWithoutLimitsAt is carried over from the
        // old record.
        out.fiveHour = document.fiveHour;
        out.sevenDay = document.sevenDay;
        return out;
    }
    // Only the answer time moves here; earlier figures keep their values and their receivedAt. An
    // equal time counts as nothing new.
    if (document.isAnswer && !document.hasRateLimits) {
        if (recorded && recorded->answerWithoutLimitsAt && *recorded->answerWithoutLimitsAt >= receivedAt)
            return std::nullopt;
        ClaudeLimits out = recorded.value_or(ClaudeLimits{});
        out.answerWithoutLimitsAt = receivedAt;
        return out;
    }
    return std::nullopt;
}

ClaudeLimitsFile::RecordResult ClaudeLimitsFile::record(const std::filesystem::path &file,
    const ClaudeStatusLineDocument &document, Instant receivedAt, std::string *error,
    std::optional<ClaudeLimits> *result)
{
    // Leaves `result` alone, so a failure before the old record is read does not touch the
    // caller's value.
    const auto fail = [&](std::string message) {
        if (error)
            *error = std::move(message);
        return RecordResult::failed;
    };
    std::error_code code;
    // The folder must exist before the lock, whose file lies beside the record.
    std::filesystem::create_directories(file.parent_path(), code);
    if (code)
        return fail(file.parent_path().string() + ": " + code.message());
    // Taken before the read and kept through the write. Otherwise two sessions could merge into
    // the same old record, and the later write would lose the earlier one's data.
    const AtomicFile::Lock lock(file.native() + ".lock");
    if (!lock.held())
        return fail(file.string() + ".lock: " + lock.error().message());

    std::optional<ClaudeLimits> recorded;
    if (const std::optional<std::string> text = AtomicFile::read(file, maxFileBytes, code)) {
        recorded = decode(*text);
        // What a newer version wrote is left to it; a damaged record is replaced.
        if (!recorded) {
            // Version 2 stops here and the file is kept; text with version 1, a lower one or none
            // that can be read leaves `recorded` empty and is replaced.
            const std::optional<std::int64_t> version = versionOf(*text);
            if (version && *version > fileVersion)
                return fail(file.string() + ": written by a newer version of Tokavane");
        }
    } else if (code != std::errc::no_such_file_or_directory && code != std::errc::file_too_large
        && code != std::errc::invalid_argument) {
        // Other read errors may hide a good record, so nothing is written over it. The three codes
        // excepted above count as having no record.
        return fail(file.string() + ": " + code.message());
    }
    // Set before merging, so the caller gets the old record when nothing changes or the write
    // fails.
    if (result)
        *result = recorded;

    const std::optional<ClaudeLimits> next = merged(recorded, document, receivedAt);
    if (!next)
        return RecordResult::unchanged;
    // Mode 0600 lets only the owner read and write the file.
    if (!AtomicFile::write(file, encode(*next), 0600, code))
        return fail(file.string() + ": " + code.message());
    if (result)
        *result = next;
    return RecordResult::recorded;
}

} // namespace tokavane
