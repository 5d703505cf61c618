// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

/// Strict reading of members on demand, with the rules of StrictJson: a null value is absent, the first member of a
/// name counts, and each reader returns false when the value is of another JSON type (or malformed). A value that
/// is not read is skipped without being parsed. Private to the core.
namespace tokavane::OnDemandJson
{

namespace ondemand = simdjson::ondemand;

/// Whether `value` is null (true, and `ok`), another value (false, and `ok`), or a malformed null (not `ok`).
inline bool isNull(ondemand::value &value, bool &ok)
{
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) {
        ok = false;
        return false;
    }
    ok = true;
    if (type != ondemand::json_type::null)
        return false;
    bool null = false;
    ok = value.is_null().get(null) == simdjson::SUCCESS && null;
    return true;
}

inline bool readString(ondemand::value value, std::optional<std::string_view> &out)
{
    out.reset();
    bool ok = true;
    if (isNull(value, ok))
        return ok;
    std::string_view s;
    if (!ok || value.get_string().get(s) != simdjson::SUCCESS)
        return false;
    out = s;
    return true;
}

/// An integer is a number written without fraction or exponent that fits a signed 64-bit value.
inline bool readInteger(ondemand::value value, std::optional<std::int64_t> &out)
{
    out.reset();
    bool ok = true;
    if (isNull(value, ok))
        return ok;
    std::int64_t n = 0;
    if (!ok || value.get_int64().get(n) != simdjson::SUCCESS)
        return false;
    out = n;
    return true;
}

/// True with `out` set when `value` is an object, true with `out` empty when it is null.
inline bool readObject(ondemand::value value, std::optional<ondemand::object> &out)
{
    out.reset();
    bool ok = true;
    if (isNull(value, ok))
        return ok;
    ondemand::object o;
    if (!ok || value.get_object().get(o) != simdjson::SUCCESS)
        return false;
    out = o;
    return true;
}

/// Calls `read(k, value)` for the first member named by each of `keys`, in the object's order, and skips the other
/// members. False when the object is malformed or `read` returns false (which stops the walk).
template <std::size_t N, typename Read>
bool forMembers(ondemand::object object, const std::array<std::string_view, N> &keys, Read &&read)
{
    std::array<bool, N> seen{};
    for (auto member : object) {
        ondemand::field field;
        if (std::move(member).get(field) != simdjson::SUCCESS)
            return false;
        // A key without escapes is its own text: it is compared where it stands instead of being copied out. The
        // line's structure was checked before the walk, so its closing quote is there.
        std::string_view key;
        const char *const raw = field.key().raw();
        const char *end = raw;
        while (*end != '"' && *end != '\\')
            ++end;
        if (*end == '"')
            key = std::string_view(raw, std::size_t(end - raw));
        else if (field.unescaped_key().get(key) != simdjson::SUCCESS)
            return false;
        for (std::size_t k = 0; k < N; ++k) {
            // Length and first byte first: most keys are told apart without a call to compare the rest.
            if (!seen[k] && key.size() == keys[k].size() && !key.empty() && key[0] == keys[k][0] && key == keys[k]) {
                seen[k] = true;
                if (!read(k, field.value()))
                    return false;
                break;
            }
        }
    }
    return true;
}

/// After the walk of a document's root: true when nothing follows the root value.
inline bool atEnd(ondemand::document &document)
{
    return document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

} // namespace tokavane::OnDemandJson
