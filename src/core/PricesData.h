// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

/// The price table installed with the program (data/prices.json), compiled in so the program prices tokens even
/// when the installed file is missing or damaged. Private to the core.
namespace tokavane::PricesData
{

extern const std::string_view json;

} // namespace tokavane::PricesData
