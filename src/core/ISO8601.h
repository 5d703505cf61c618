// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"

#include <optional>
#include <string_view>

namespace tokavane
{

/// Reads an ISO 8601 date-time such as 2025-06-01T10:00:00Z or 2025-06-01T10:00:00.123+0200.
std::optional<Instant> parseISO8601(std::string_view s);

} // namespace tokavane
