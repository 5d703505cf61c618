// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/QuotaSnapshot.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tokavane::CodexRateLimitParser
{

/// Decodes the body of the app-server's rate-limit answer. On failure returns nothing and,
/// when `error` is given, stores the JSON reader's message there.
std::optional<QuotaSnapshot> decode(std::string_view body, std::string *error = nullptr);

/// Reads the app-server's output one line at a time, with one parse per line and a parser reused across lines.
class AnswerReader
{
public:
    enum class Kind : std::uint8_t {
        other, ///< not the answer: not JSON, not an object, or another "id"
        snapshot, ///< the answer, decoded as decode() would
        errorAnswer, ///< the answer is a JSON-RPC error; `message` holds its message
        undecodable, ///< the answer cannot be decoded; `message` says why
    };
    struct Line {
        Kind kind = Kind::other;
        std::optional<QuotaSnapshot> snapshot;
        std::string message;
    };

    AnswerReader();
    ~AnswerReader();
    AnswerReader(const AnswerReader &) = delete;
    AnswerReader &operator=(const AnswerReader &) = delete;

    /// What `line` is to the request `id`: the answer is a JSON object whose "id" member is the number `id`
    /// (written 2, 2.0 or 2e0 for 2).
    Line read(std::string_view line, std::int64_t id);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
};

} // namespace tokavane::CodexRateLimitParser
