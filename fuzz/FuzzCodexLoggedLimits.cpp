// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/CodexLoggedLimits.h"
#include "core/RecordedLimits.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tokavane;
    const std::string_view line(reinterpret_cast<const char *>(data), size);
    const auto limits = CodexLoggedLimitsReader::fromLine(line);
    if (!limits)
        return 0;
    // Limits are read only with a window that has a finite share.
    if (!limits->primary && !limits->secondary)
        std::abort();
    for (const auto *window : { &limits->primary, &limits->secondary }) {
        if (*window && !std::isfinite((*window)->usedPercent))
            std::abort();
    }
    // Whatever the figures say, a snapshot at any moment holds only current windows, and changes when it says so.
    for (const Instant now : { limits->at, limits->at + std::chrono::hours(6), limits->at - std::chrono::hours(1) }) {
        const auto snapshot
            = RecordedLimits::currentSnapshot(Provider::codex, limits->primary, limits->secondary, limits->at, now);
        const auto next = RecordedLimits::nextChange(limits->primary, limits->secondary, limits->at, now);
        if (snapshot && (!RecordedLimits::isCurrent(snapshot->primary, limits->at, now) || (next && *next <= now)))
            std::abort();
        if (snapshot && snapshot->secondary && !RecordedLimits::isCurrent(*snapshot->secondary, limits->at, now))
            std::abort();
    }
    return 0;
}
