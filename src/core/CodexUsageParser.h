// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/UsageSample.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane::CodexUsageParser {

/// Samples of the token-count events among `lines`, in line order. Never fails.
std::vector<UsageSample> parse(std::span<const std::string_view> lines);
std::vector<UsageSample> parse(const std::vector<std::string> &lines);

} // namespace tokavane::CodexUsageParser
