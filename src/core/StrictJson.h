// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

/// Strict reading of a JSON object's members, shared by the log parsers and the rate-limit decoder.
/// A key matches exactly (after unescaping); a missing key and a null value both read as absent; the first
/// member of a given name counts. Each reader returns false when the member is present with another JSON type.
/// Private to the core.
namespace tokavane::StrictJson
{

/// The member `key` of `object` when it is present and not null.
inline std::optional<simdjson::dom::element> member(simdjson::dom::object object, std::string_view key)
{
    simdjson::dom::element value;
    if (object.at_key(key).get(value) != simdjson::SUCCESS || value.is_null())
        return std::nullopt;
    return value;
}

/// An integer is a JSON number written without fraction or exponent that fits a signed 64-bit value;
/// 12.0, 1e3 and 2^63 are not integers.
inline bool isInteger(simdjson::dom::element value)
{
    return value.type() == simdjson::dom::element_type::INT64;
}

/// The first member of each of `keys` in `object`, found in one pass over its members instead of one per key. An
/// absent or null member is empty.
template <std::size_t N>
struct Members {
    std::array<std::optional<simdjson::dom::element>, N> values;
    std::array<bool, N> seen{};

    Members(simdjson::dom::object object, const std::array<std::string_view, N> &keys)
    {
        for (const simdjson::dom::key_value_pair field : object) {
            const std::string_view key = field.key;
            for (std::size_t k = 0; k < N; ++k) {
                // Length and first byte first: most keys are told apart without a call to compare the rest.
                if (!seen[k] && key.size() == keys[k].size() && !key.empty() && key[0] == keys[k][0]
                    && key == keys[k]) {
                    seen[k] = true;
                    if (!field.value.is_null())
                        values[k] = field.value;
                    break;
                }
            }
        }
    }
};

/// Each reader takes a member as member() or Members found it, or `object` and `key` to find it.
inline bool readString(const std::optional<simdjson::dom::element> &value, std::optional<std::string_view> &out)
{
    out.reset();
    if (!value)
        return true;
    std::string_view s;
    if (value->get_string().get(s) != simdjson::SUCCESS)
        return false;
    out = s;
    return true;
}

inline bool readObject(const std::optional<simdjson::dom::element> &value, std::optional<simdjson::dom::object> &out)
{
    out.reset();
    if (!value)
        return true;
    simdjson::dom::object o;
    if (value->get_object().get(o) != simdjson::SUCCESS)
        return false;
    out = o;
    return true;
}

inline bool readInteger(const std::optional<simdjson::dom::element> &value, std::optional<std::int64_t> &out)
{
    out.reset();
    if (!value)
        return true;
    if (!isInteger(*value))
        return false;
    out = value->get_int64().value_unsafe();
    return true;
}

/// Unix seconds, possibly with a fraction, to an instant rounded to the microsecond; nothing when the value is not a
/// number or lies outside the range of an instant (about 292,000 years either side of 1970).
inline std::optional<Instant> instantFromUnixSeconds(simdjson::dom::element value)
{
    using std::chrono::microseconds;
    constexpr std::int64_t maxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    switch (value.type()) {
    case simdjson::dom::element_type::INT64: {
        const std::int64_t s = value.get_int64().value_unsafe();
        if (s > maxSeconds || s < -maxSeconds)
            return std::nullopt;
        return Instant{ microseconds{ s * 1'000'000 } };
    }
    case simdjson::dom::element_type::DOUBLE: {
        const double us = value.get_double().value_unsafe() * 1e6;
        // 2^63 is exact as a double; stay clear of it so the rounding cannot overflow.
        if (!std::isfinite(us) || us >= 9.2e18 || us <= -9.2e18)
            return std::nullopt;
        return Instant{ microseconds{ std::llround(us) } };
    }
    default: // UINT64 (above 2^63 seconds), or not a number
        return std::nullopt;
    }
}

inline bool readString(simdjson::dom::object object, std::string_view key, std::optional<std::string_view> &out)
{
    return readString(member(object, key), out);
}

inline bool readObject(simdjson::dom::object object, std::string_view key, std::optional<simdjson::dom::object> &out)
{
    return readObject(member(object, key), out);
}

inline bool readInteger(simdjson::dom::object object, std::string_view key, std::optional<std::int64_t> &out)
{
    return readInteger(member(object, key), out);
}

} // namespace tokavane::StrictJson
