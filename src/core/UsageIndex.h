// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/UsageAggregates.h"
#include "core/UsageSample.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tokavane
{

/// How far an update has got. Files and bytes are those the update has to read, not every file under the roots.
struct UsageIndexProgress {
    std::size_t filesDone = 0;
    std::size_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

struct UsageIndexOptions {
    /// Files read at once; 0 uses every core. An update with few files to read uses fewer.
    unsigned threads = 0;
    /// Called as files are done, from the updating thread or a worker, never from two threads at once. May be empty.
    std::function<void(const UsageIndexProgress &)> progress;
    /// When it becomes true the update stops after the files being read; what was read is kept, the rest is left
    /// for the next update, and the result is marked cancelled and partial. May be null.
    const std::atomic<bool> *cancel = nullptr;
    /// For a caller that watches the log folders (inotify): the files, or folders, that changed since the last
    /// update. Only those are looked at (a folder with everything below it); every other file is taken to be as it
    /// was, without even a stat, so that a refresh with nothing changed costs next to nothing. Null: every file
    /// below the roots is looked at, as a caller without a watch (or whose watch overflowed) must.
    const std::vector<std::filesystem::path> *changed = nullptr;
    /// Also hand out every sample (UsageIndexResult::samples): the whole history decoded, for tests and tools.
    /// A refresh that needs only the aggregates leaves it off, and then costs what changed.
    bool samples = true;
    /// The time of the refresh: the aggregates' recent records start a week and a day before it. Nothing: before
    /// the latest record.
    std::optional<Instant> now;
};

/// What an update found for one service.
struct UsageIndexResult {
    /// Every sample of the service's history, counted once, ascending by timestamp: Claude records de-duplicated
    /// across all files by message id and request id (the largest total wins), Codex token counts by the tool's
    /// repeat rule within each file. `model` is filled where the log names one (Codex: the turn's model). Shared,
    /// so that an update that changes nothing hands out the same list without copying it.
    std::shared_ptr<const std::vector<UsageSample>> samples;
    /// The same history condensed (each sample counted once, as above); never null. Shared until it changes.
    std::shared_ptr<const UsageAggregates> aggregates;
    std::size_t files = 0; ///< log files found under the roots
    std::size_t filesRead = 0; ///< of those, files read (in whole or from where the last update stopped)
    std::size_t unreadableFiles = 0; ///< files found that could not be opened or read
    /// Of those, compressed logs whose window is larger than UsageIndex::largestWindowBytes.
    std::size_t largeWindowFiles = 0;
    std::size_t unreadableFolders = 0; ///< folders below a root that could not be listed
    std::size_t keptFiles = 0; ///< files gone from disk whose samples are still counted
    std::uint64_t bytesRead = 0; ///< log bytes read by this update (decompressed bytes for a compressed file)
    bool cancelled = false;
    /// Some history was left unread: an unreadable file or folder, or a cancelled update.
    bool isPartial = false;
};

/// The persistent usage index: for each log file, only what is needed to resume reading it and to count its records
/// once (its identity, size, modification time, a fingerprint of its first bytes, where reading stopped, the parser
/// state at that point, and per sample its time stamp, token kinds, model, folder, session and a hash of its
/// de-duplication key), and the aggregates of the whole history (UsageAggregates), kept up to date by the samples
/// that are new. It never holds log text.
///
/// The file holds the aggregates and the files' state ahead of the samples: an update that finds nothing changed
/// reads only those. Samples are read in when something changes. A save appends what changed to a journal beside the
/// file (`<file>.journal`, frames with checksums: one cut short by a crash is ignored) and writes the whole file only
/// now and then (when the journal has grown to a quarter of it, and with SaveMode::whole).
///
/// Use:
///     UsageIndex index = UsageIndex::open(cacheDir / "usage-index");   // never fails; damaged files are rebuilt
///     UsageIndexResult r = index.update(Provider::claude, logRoots(Provider::claude, home, environment), options);
///     index.save(error);                                                // atomic; false when it cannot be written
///
/// Run update() off the main thread: a first build reads every log (options.threads, progress, cancel). With a
/// folder watch, pass the changed paths in options.changed and a refresh looks at nothing else. When save() fails
/// (a read-only or full cache folder) the result of update() is still whole; only the next start reads again.
///
/// An update lists every log file (".jsonl" and ".jsonl.zst" regular files, hidden ones and links left out) below
/// the roots. A file unchanged since the last update is not opened; one that only grew is read from where the last
/// update stopped; one replaced, truncated or rewritten is read again; a file that vanished keeps what it contributed
/// (the tools delete old logs), unless a file of the same name, moved or compressed, now stands for it, or the same
/// file renamed in its folder. A file that cannot be read costs only itself: it is counted in `unreadableFiles` and
/// keeps what it contributed before.
/// The first update of a large history reads files in parallel and reports progress.
///
/// update() for one service may run while update() for the other, or save(), runs on another thread; two updates
/// of the same service must not overlap. Several processes may use the same file: save() merges what another
/// process saved meanwhile, under a lock, and replaces the file atomically.
class UsageIndex
{
public:
    /// The largest window a compressed log may ask for: it is held in memory while the log is read. One compressed
    /// with a larger window is left unread (unreadable, and counted in `largeWindowFiles`).
    static constexpr std::uint64_t largestWindowBytes = std::uint64_t(128) << 20;

    /// What open() found in the file.
    enum class LoadStatus {
        loaded, ///< read and checked
        absent, ///< no file yet
        rebuilt, ///< damaged, foreign or of another version: ignored, and the index starts empty
        converted, ///< of the first version: what it holds is kept, and the files still there are read again
    };

    enum class SaveMode {
        changes, ///< what changed since the last save, appended to the journal; now and then the whole file
        whole, ///< the whole file (at quit, say), the journal started again
    };

    /// Reads the index kept in `file`. Never fails: a file that is missing, damaged, foreign or older starts an
    /// empty index, which save() then writes there.
    static UsageIndex open(const std::filesystem::path &file);
    /// An index kept only in memory; save() fails.
    UsageIndex();

    UsageIndex(UsageIndex &&) noexcept;
    UsageIndex &operator=(UsageIndex &&) noexcept;
    ~UsageIndex();

    LoadStatus loadStatus() const;
    const std::filesystem::path &file() const;

    /// Brings the index of `provider` up to date with the logs below `roots` and returns the whole history.
    UsageIndexResult update(
        Provider provider, const std::vector<std::filesystem::path> &roots, const UsageIndexOptions &options = {});

    /// The aggregates of `provider` as the index holds them now (as opened, or as the last update left them),
    /// without looking at any log.
    std::shared_ptr<const UsageAggregates> aggregates(Provider provider) const;

    /// Calls `each(log, key, sample)` for every record of `provider` that counts, with the log it was read from and
    /// the hash of its de-duplication key (0: none). Reads the records in when only the aggregates are loaded. Must
    /// not overlap an update() of the same service.
    void forEachRecord(Provider provider,
        const std::function<void(const std::string &log, std::uint64_t key, const UsageSample &sample)> &each);

    /// Writes the index to its file (creating its folder), merging what another process saved since this one
    /// last read or wrote it. False, with `error` set, when it cannot be written (a read-only or full disk).
    bool save(std::error_code &error, SaveMode mode = SaveMode::changes);

    /// Forgets what files gone from disk contributed, for both services: the next update counts only the logs that
    /// are there. Another process's later save() does not bring it back.
    void forget();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tokavane
