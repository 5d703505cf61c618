// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/UsageIndexTokens.h"

#include "core/AtomicFile.h"
#include "core/Saturating.h"
#include "core/UsageIndexFile.h"

#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace tokavane
{

std::optional<std::int64_t> tokensSince(const std::filesystem::path &indexFile, Provider provider, Instant since)
{
    std::error_code error;
    const std::optional<std::string> bytes = AtomicFile::read(indexFile, UsageIndexFile::largestFileBytes, error);
    if (!bytes)
        return std::nullopt;
    const std::optional<UsageIndexFile::Contents> contents = UsageIndexFile::decode(*bytes);
    if (!contents)
        return std::nullopt;
    const UsageIndexFile::Files &files = contents->providers[std::size_t(provider)];
    const std::int64_t from = since.time_since_epoch().count();

    std::int64_t total = 0;
    if (provider != Provider::claude) {
        for (const auto &[path, entry] : files) {
            for (const UsageIndexFile::Sample &s : entry->samples) {
                if (s.timestampUs >= from)
                    total = saturatingSum(total, s.totalTokens);
            }
        }
        return total;
    }

    // A Claude record may stand in several files (a resumed session copies its history); the copy with the largest
    // total counts, and of equal totals the earliest. Only records with a copy in the range can count, so only
    // their keys are followed, however long the history.
    std::unordered_set<std::uint64_t> recent;
    for (const auto &[path, entry] : files) {
        for (const UsageIndexFile::Sample &s : entry->samples) {
            if (s.timestampUs >= from)
                recent.insert(s.key);
        }
    }
    std::unordered_map<std::uint64_t, const UsageIndexFile::Sample *> best;
    best.reserve(recent.size());
    for (const auto &[path, entry] : files) {
        for (const UsageIndexFile::Sample &s : entry->samples) {
            if (!recent.contains(s.key))
                continue;
            auto [it, inserted] = best.emplace(s.key, &s);
            const UsageIndexFile::Sample &kept = *it->second;
            if (!inserted
                && (s.totalTokens > kept.totalTokens
                    || (s.totalTokens == kept.totalTokens && s.timestampUs < kept.timestampUs)))
                it->second = &s;
        }
    }
    for (const auto &[key, s] : best) {
        if (s->timestampUs >= from)
            total = saturatingSum(total, s->totalTokens);
    }
    return total;
}

} // namespace tokavane
