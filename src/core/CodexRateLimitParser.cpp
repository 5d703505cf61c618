// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexRateLimitParser.h"

#include "core/JsonLineReader.h"
#include "core/StrictJson.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tokavane::CodexRateLimitParser
{

namespace
{

    using namespace std::string_view_literals;
    using simdjson::dom::element;
    using simdjson::dom::element_type;
    using simdjson::dom::object;

    // Turns the app-server's JSON answer about rate limits into a quota snapshot. A whole body and
    // a single output line have separate ways in, but both parse, require an object at the top
    // level and then share decodeObject(), which goes down to the windows. The first failure ends
    // the decoding, and its message names the path of the member concerned. Failures go through
    // fail(), which stores the message only when the caller gave a string and returns false, so
    // that a check can report and leave in one statement. The line reader also has to tell the
    // awaited answer from other output.
    bool fail(std::string *error, std::string message)
    {
        if (error)
            *error = std::move(message);
        return false;
    }

    // Reads a required or optional object member; `path` names it in the error message.
    bool readObject(object parent, std::string_view key, std::string_view path, bool required,
        std::optional<object> &out, std::string *error)
    {
        // A failed read means a member of the wrong type; an empty `out` after a good read means
        // an absent one, which is an error only when `required` is set.
        if (!StrictJson::readObject(parent, key, out))
            return fail(error, std::string(path) + ": expected an object");
        if (required && !out)
            return fail(error, std::string(path) + ": missing");
        return true;
    }

    // Only the percentage must be there. A duration or reset time may be absent, but a malformed
    // one fails the window and with it the whole answer, unlike a bad window in a session log. On
    // failure `window` may be partly filled, so callers must discard it.
    bool readWindow(object o, std::string_view path, QuotaWindow &window, std::string *error)
    {
        const std::string prefix(path);
        const auto used = StrictJson::member(o, "usedPercent"sv);
        if (!used)
            return fail(error, prefix + ".usedPercent: missing");
        if (!used->is_number())
            return fail(error, prefix + ".usedPercent: expected a number");
        window.usedPercent = used->get_double().value_unsafe();

        window.windowMinutes.reset();
        if (!StrictJson::readInteger(o, "windowDurationMins"sv, window.windowMinutes))
            return fail(error, prefix + ".windowDurationMins: expected an integer");

        // Nothing below writes this field when the member is absent, so a value already in
        // `window` would otherwise survive.
        window.resetsAt.reset();
        if (const auto resets = StrictJson::member(o, "resetsAt"sv)) {
            if (!resets->is_number())
                return fail(error, prefix + ".resetsAt: expected a number");
            window.resetsAt = StrictJson::instantFromUnixSeconds(*resets);
            if (!window.resetsAt)
                return fail(error, prefix + ".resetsAt: out of range");
        }
        return true;
    }

} // namespace

namespace
{

    std::optional<QuotaSnapshot> decodeObject(object top, std::string *error)
    {
        std::optional<object> result;
        std::optional<object> rateLimits;
        std::optional<object> primary;
        std::optional<object> secondary;
        QuotaSnapshot snapshot;
        snapshot.provider = Provider::codex;
        snapshot.confidence = MeasurementConfidence::exact;
        // The order matters: each read runs only after the one before it succeeded, and `required`
        // guarantees that the optional dereferenced next holds an object.
        if (!readObject(top, "result"sv, "result"sv, true, result, error)
            || !readObject(*result, "rateLimits"sv, "result.rateLimits"sv, true, rateLimits, error)
            || !readObject(*rateLimits, "primary"sv, "result.rateLimits.primary"sv, true, primary, error)
            || !readObject(*rateLimits, "secondary"sv, "result.rateLimits.secondary"sv, false, secondary, error)
            || !readWindow(*primary, "result.rateLimits.primary"sv, snapshot.primary, error))
            return std::nullopt;
        if (secondary) {
            // emplace() makes the window that is then filled in place. If that fails the whole
            // snapshot is dropped, so a half-read window does not get out.
            if (!readWindow(*secondary, "result.rateLimits.secondary"sv, snapshot.secondary.emplace(), error))
                return std::nullopt;
        }
        return snapshot;
    }

    /// An "id" that is the number `id`, written as an integer or as a number with a zero fraction (2.0, 2e0).
    bool hasId(object top, std::int64_t id)
    {
        element value;
        if (top.at_key("id"sv).get(value) != simdjson::SUCCESS)
            return false;
        switch (value.type()) {
        case element_type::INT64:
            return value.get_int64().value_unsafe() == id;
        case element_type::UINT64:
            // The sign is tested before the cast, which would turn -1 into 18446744073709551615.
            return id >= 0 && value.get_uint64().value_unsafe() == std::uint64_t(id);
        case element_type::DOUBLE:
            // Compared as floating point, so 2e0 matches the id 2 and 2.5 does not.
            return value.get_double().value_unsafe() == double(id);
        default:
            return false;
        }
    }

} // namespace

// Looks at neither "id" nor "error": a JSON-RPC error answer without a result fails here with
// "result: missing".
std::optional<QuotaSnapshot> decode(std::string_view body, std::string *error)
{
    JsonLineReader reader;
    element root;
    if (const auto code = reader.parse(body).get(root); code != simdjson::SUCCESS) {
        fail(error, simdjson::error_message(code));
        return std::nullopt;
    }
    object top;
    if (root.get_object().get(top) != simdjson::SUCCESS) {
        fail(error, "expected an object at the top level");
        return std::nullopt;
    }
    return decodeObject(top, error);
}

// Defined here so that the header does not need the JSON reader.
struct AnswerReader::Parser {
    JsonLineReader reader;
};

AnswerReader::AnswerReader()
    : m_parser(std::make_unique<Parser>())
{
}

// Must stand where Parser is complete, because destroying the unique_ptr deletes it.
AnswerReader::~AnswerReader() = default;

AnswerReader::Line AnswerReader::read(std::string_view line, std::int64_t id)
{
    Line out;
    // Most lines of a chatty server carry no "id" member at all; those are told apart without a parse. A key
    // can only be spelt otherwise with an escape, so a line with a backslash is always parsed.
    if (line.find("\"id\""sv) == std::string_view::npos && line.find('\\') == std::string_view::npos)
        return out;
    element root;
    object top;
    // `top` is filled before hasId() looks into it. Any failure here gives Kind::other with an
    // empty message, so plain text among the output is not reported as an error.
    if (m_parser->reader.parse(line).get(root) != simdjson::SUCCESS || root.get_object().get(top) != simdjson::SUCCESS
        || !hasId(top, id))
        return out;

    // A JSON-RPC error answer carries "error" instead of "result".
    if (const auto failure = StrictJson::member(top, "error"sv); failure && !StrictJson::member(top, "result"sv)) {
        // Reached only without a "result" member; a line that has both is decoded as an ordinary
        // answer.
        out.kind = Kind::errorAnswer;
        std::string_view message;
        // The type is tested before the lookup, so an error that is a bare string gets the
        // fallback text.
        if (failure->is_object() && (*failure)["message"].get(message) == simdjson::SUCCESS)
            out.message = std::string(message);
        else
            out.message = "error answer without a message";
        return out;
    }
    // The reason for a failure goes straight into the line's message, for example
    // "result.rateLimits: missing"; on success the message stays empty.
    out.snapshot = decodeObject(top, &out.message);
    out.kind = out.snapshot ? Kind::snapshot : Kind::undecodable;
    return out;
}

} // namespace tokavane::CodexRateLimitParser
