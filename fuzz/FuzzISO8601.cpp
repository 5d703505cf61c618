// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/ISO8601.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace std::chrono;
    const auto instant = tokavane::parseISO8601({ reinterpret_cast<const char *>(data), size });
    // Four-digit years with offsets below a day stay within years -1 and 10000.
    if (instant && (*instant < sys_days{ year{ -1 } / 1 / 1 } || *instant > sys_days{ year{ 10001 } / 1 / 1 }))
        std::abort();
    return 0;
}
