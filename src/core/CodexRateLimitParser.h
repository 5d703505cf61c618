// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/QuotaSnapshot.h"

#include <optional>
#include <string>
#include <string_view>

namespace tokavane::CodexRateLimitParser
{

/// Decodes the body of the app-server's rate-limit answer. On failure returns nothing and,
/// when `error` is given, stores the JSON reader's message there.
std::optional<QuotaSnapshot> decode(std::string_view body, std::string *error = nullptr);

} // namespace tokavane::CodexRateLimitParser
