// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageSample.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane::ClaudeUsageParser {

/// Samples of the assistant records among `lines` (one JSON Lines line each, without the line break),
/// de-duplicated by message id and sorted by timestamp. Never fails.
std::vector<UsageSample> parse(std::span<const std::string_view> lines);
std::vector<UsageSample> parse(const std::vector<std::string> &lines);

} // namespace tokavane::ClaudeUsageParser
