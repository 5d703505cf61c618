// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/MeasurementConfidence.h"
#include "core/Provider.h"
#include "core/TokenKinds.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tokavane
{

/// One token-usage record taken from one line of a service's local log.
struct UsageSample {
    Provider provider = Provider::claude;
    Instant timestamp{};
    std::optional<std::string> model;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t reasoningTokens = 0;
    std::int64_t totalTokens = 0;
    MeasurementConfidence confidence = MeasurementConfidence::observed;
    /// The record's tokens by kind. `totalTokens` stays the figure that is counted; tokens of no known kind (as in
    /// history kept from an older index) are `totalTokens - kinds.sum()` where that is positive.
    TokenKinds kinds;
    /// The folder the session ran in: Claude's `cwd` of the record, Codex's `cwd` of the session.
    std::optional<std::string> project;
    /// Claude's `sessionId` of the record (a sub-agent's is its parent's); Codex's session of the rollout.
    std::optional<std::string> sessionId;

    friend bool operator==(const UsageSample &, const UsageSample &) = default;
};

} // namespace tokavane
