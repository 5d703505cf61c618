// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/UsageAggregates.h"

#include <QString>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tokavane
{

/// What one read of a service's history found.
struct HistoryRead {
    /// The whole history, condensed; never null.
    std::shared_ptr<const UsageAggregates> aggregates;
    bool isPartial = false;
    /// Log files found that could not be opened or read (each also makes the history partial).
    std::size_t unreadableFiles = 0;
    /// Of those, compressed logs that need a larger window than the reader allows (UsageIndex::largestWindowBytes).
    std::size_t largeWindowFiles = 0;
    /// Why the index could not be saved (a read-only or full cache), for the detail line. The figures are whole all
    /// the same: what was loaded and read is kept in memory; only the next start has to read the logs again.
    std::optional<QString> notSaved;
};

/// What a folder watch saw change below `roots` since it last told: the only paths a read need look at.
struct LogChanges {
    std::vector<std::filesystem::path> roots;
    std::vector<std::filesystem::path> paths;
};

/// The store's side of the persistent usage index: which reader serves a load, the first build with its
/// progress, and forgetting. Every operation but the constructor and the flags may touch the disk and runs on a
/// load's thread; the flags may be read from any thread.
///
/// Until the index holds a complete history (a saved one from an earlier run, or a build finished in this one),
/// reads use the bounded scanner, so the first figures and the quota do not wait for the first build; those figures
/// are marked partial. Once it does, reads use the index, whether or not it can be saved.
class UsageHistory
{
public:
    /// `indexFile` empty: an index kept in memory only, never saved (for a run that stores nothing).
    explicit UsageHistory(std::filesystem::path indexFile);
    /// Writes the whole index once more when reads appended to its journal.
    ~UsageHistory();

    /// Reads `provider`'s history below `roots`: through the index once it is complete, else with the bounded
    /// scanner (partial).
    /// `watched`: the caller hands every change of `provider`'s logs to noteChanges() before the read it must be
    /// part of, so an index read looks only at what changed since the last one (and, as a safety net, at everything
    /// at least once an hour). Otherwise every log is looked at.
    /// `now`: the time of the read, from which the aggregates keep a week and a day of records.
    HistoryRead read(Provider provider, const std::vector<std::filesystem::path> &roots, bool watched = false,
        std::optional<Instant> now = std::nullopt);

    /// What a folder watch saw change since it last told; nothing when it cannot say (the next index read then
    /// looks at every log). Call from the thread that starts the reads, before starting one.
    void noteChanges(Provider provider, std::optional<LogChanges> changes);

    /// Calls `each(log, key, sample)` for every record of `provider` the index counts (see UsageIndex::forEachRecord);
    /// false, calling nothing, while the index is not complete.
    bool forEachRecord(Provider provider,
        const std::function<void(const std::string &log, std::uint64_t key, const UsageSample &sample)> &each);

    /// True when read() would use the index: a saved history was loaded, or a first build finished.
    bool isComplete() const;
    /// Builds the index of both services (files in parallel) and saves it; `progress` gets 0...100 as it goes.
    /// False when it was cancelled; the reads then stay with the bounded scanner.
    bool build(
        const std::array<std::vector<std::filesystem::path>, 2> &roots, const std::function<void(int)> &progress);

    /// Forgets what deleted logs contributed and saves that; the next reads count only the logs on disk.
    void forget();

    /// Stops a running build after the files being read; reads and builds started later do nothing more.
    void cancel();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tokavane
