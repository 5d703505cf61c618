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
    /// The tokens by kind; those of no known kind are totalTokens - kinds.sum() when positive.
    TokenKinds kinds;
    /// The folder the session ran in, as logged.
    std::optional<std::string> project;
    std::optional<std::string> sessionId;

    friend bool operator==(const UsageSample &, const UsageSample &) = default;
};

} // namespace tokavane
