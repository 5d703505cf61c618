// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

namespace tokavane::LineFilter
{

/// False only when no JSON string in `line` can decode to the text of `quoted` (a JSON string literal of
/// ASCII letters and underscores, quotes included, such as "\"assistant\""): the line contains neither those
/// bytes nor any \u escape. Lines for which this is false need not be parsed to know they hold no such string.
/// Private to the core.
bool mayContainString(std::string_view line, std::string_view quoted);

} // namespace tokavane::LineFilter
