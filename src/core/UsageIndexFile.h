// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"
#include "core/UsageAggregates.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

/// The usage index's contents and their file form. Private to the core (the index and its fuzz target).
namespace tokavane::UsageIndexFile
{

/// Bumped whenever the meaning or layout of anything below changes. A file of version 1 is converted (see
/// decodeLegacy()); one of any other version is rebuilt.
inline constexpr std::uint32_t version = 3;
/// How many of a file's first bytes its fingerprint covers.
inline constexpr std::size_t fingerprintBytes = 256;
/// The header that starts the file form (see encode()).
inline constexpr std::size_t headerBytes = 8 + 4 + 4 + 8 + 8 + 8;
/// No index comes near this: one of 5 GB of logs (about 560,000 records) takes about 8 MiB. A larger file in the
/// index's place is not read, so that it costs no memory.
inline constexpr std::uint64_t largestFileBytes = std::uint64_t(256) << 20;

struct Sample {
    std::int64_t timestampUs = 0;
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cachedInputTokens = 0;
    std::int64_t reasoningTokens = 0;
    std::int64_t totalTokens = 0;
    /// The cache writes; the other kinds follow from the counts above (Codex's cached input is inside its input).
    std::int64_t cacheWrite5m = 0;
    std::int64_t cacheWrite1h = 0;
    std::uint32_t model = 0; ///< 0 for none, else 1 + a position in FileEntry::models
    std::uint32_t project = 0; ///< 0 for none, else 1 + a position in FileEntry::labels
    std::uint32_t session = 0; ///< 0 for none, else 1 + a position in FileEntry::labels
    /// Hash of the de-duplication key: Claude's message, Codex's model response; 0 for a Codex sample without one
    std::uint64_t key = 0;

    friend bool operator==(const Sample &, const Sample &) = default;
};

/// What one log file contributed, and where reading it stopped.
struct FileEntry {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0; ///< the size read up to
    std::int64_t modifiedNs = 0;
    /// The inode's change time (which no program can set back), nanoseconds; 0 when not known (an entry kept in a
    /// file written before it was).
    std::int64_t changedNs = 0;
    std::uint64_t fingerprint = 0; ///< hash of the first fingerprintLength bytes
    std::uint32_t fingerprintLength = 0;
    bool compressed = false;
    bool present = true; ///< found on disk by the last update
    /// Where reading resumes: just after the last line feed read. The samples of an unfinished last line after it
    /// are kept apart (`tail`) and read again when the file grows.
    std::uint64_t resumeOffset = 0;
    /// Hash of the (up to fingerprintBytes) bytes just before resumeOffset: a file cut and written again past its
    /// old size, its first bytes unchanged, is told from one that grew.
    std::uint64_t resumeCheck = 0;
    /// Parser state at resumeOffset. Claude: the lines before it. Codex: the running total of the last sample,
    /// the turn's model (1 + a position in `models`, 0 for none), the session's folder and id (1 + a position in
    /// `labels`, 0 for none), the rollout's id and the response whose token count is still to come.
    std::uint64_t lineCount = 0;
    std::optional<std::array<std::optional<std::int64_t>, 6>> previousTotal;
    std::uint32_t stateModel = 0;
    std::uint32_t stateProject = 0;
    std::uint32_t stateSession = 0;
    std::string stateRollout;
    std::string stateResponse;
    std::vector<std::string> models;
    /// The projects and sessions of the samples.
    std::vector<std::string> labels;
    /// The samples before resumeOffset, encoded one after the other (appendSamples(), readSamples()): a few dozen
    /// bytes each. Left empty, with sampleCount still set, while an index is loaded without its records.
    std::string records;
    std::uint32_t sampleCount = 0;
    std::int64_t lastTimestampUs = 0; ///< of the last sample in `records`, which the next is encoded against
    /// The samples of an unfinished last line.
    std::vector<Sample> tail;

    friend bool operator==(const FileEntry &, const FileEntry &) = default;
};

using Files = std::map<std::string, std::shared_ptr<const FileEntry>, std::less<>>;

/// One service's part of the index: its files, and the aggregates of the samples they hold (each counted once),
/// with the de-duplication key of each recent sample.
struct ServiceContents {
    Files files;
    UsageAggregates aggregates;
    std::vector<std::uint64_t> recentKeys; ///< parallel to aggregates.recent
};

struct Contents {
    std::uint64_t epoch = 0; ///< changes when history is forgotten
    std::uint64_t generation = 0; ///< changes with every whole write; a journal of another generation is stale
    std::array<ServiceContents, 2> providers; ///< by Provider ordinal
    /// Whether the files' `records` are there (a file read whole) or were left on disk (decodeHead()).
    bool withRecords = true;
};

/// Equal files (compared by value) and aggregates.
bool operator==(const Contents &a, const Contents &b);

/// Appends `samples` to the entry's records.
void appendSamples(Provider provider, FileEntry &entry, std::span<const Sample> samples);
/// Appends the samples in an entry's records (not its tail) to `out`; false when they are damaged.
bool readSamples(Provider provider, const FileEntry &entry, std::vector<Sample> &out);

/// A 64-bit hash of `bytes` (not cryptographic), stable across builds and machines.
std::uint64_t hash(std::string_view bytes, std::uint64_t seed = 0);

/// The file form: a header (magic, version, the head's size, epoch, payload size and the head's checksum), then the
/// head (generation, the records' checksum, every file without its records, the aggregates) and the records. The
/// head can be read without the records, so that a reader that changes nothing reads what the aggregates take.
std::string encode(const Contents &contents);
/// Reads a whole file written by encode(); nothing when it is damaged, foreign or of another version.
std::optional<Contents> decode(std::string_view bytes);
/// True when `firstBytes`, a file's first bytes (as many as it has, up to a few), begin as encode()'s output begins,
/// or an empty file: what a save cut short may have left.
bool mayBeCutShort(std::string_view firstBytes);
/// The size of the whole file that begins with `header` (its first headerBytes bytes), as the header gives it;
/// nothing when it is not the header of an index file. Lets a reader refuse a foreign file, or one cut short,
/// before it reads the rest.
std::optional<std::uint64_t> fileSize(std::string_view header);
/// The version the header gives; nothing when it is not an index's header.
std::optional<std::uint32_t> fileVersion(std::string_view header);
/// Bytes of the header and the head: what decodeHead() needs. Nothing when `header` is not of this version.
std::optional<std::uint64_t> headSize(std::string_view header);
/// Reads the header and head only: the files come without their records (withRecords false).
std::optional<Contents> decodeHead(std::string_view headerAndHead);
/// Fills in the records of `contents` (read by decodeHead()) from the rest of the file; false when they are
/// damaged or not those the head was written with.
bool decodeRecords(std::string_view headerAndHead, std::string_view records, Contents &contents);
/// The payload alone, for the fuzz target (which cannot forge checksums).
std::optional<Contents> decodePayload(std::string_view payload, std::uint64_t epoch);

/// A file of version 1, converted: every file keeps its samples (their cache writes, folder and session unknown,
/// so tokens of unknown kind), and one still on disk is read again at the next update, since it can say more.
std::optional<Contents> decodeLegacy(std::string_view bytes);

/// What one save changed for one service, appended to the journal beside the file rather than rewriting it.
struct Delta {
    Provider provider = Provider::claude;
    /// Files changed, each with only the records added after the first `keptSamples` it had (`keptBytes` of them).
    struct ChangedFile {
        std::string path;
        FileEntry entry; ///< records: only those added
        std::uint32_t keptSamples = 0;
        std::uint64_t keptBytes = 0;
        friend bool operator==(const ChangedFile &, const ChangedFile &) = default;
    };
    std::vector<ChangedFile> files;
    std::vector<std::string> removed;
    /// The rows changed, as they now are (a row of no records is gone), with their own string tables; `recent` from
    /// aggregates.recentSince on replaces what the index had from there, and recentEnd (older ones drop) moves up.
    UsageAggregates aggregates;
    std::vector<std::uint64_t> recentKeys;
    Instant recentStart{}; ///< the index's recentSince after this delta

    friend bool operator==(const Delta &, const Delta &) = default;
};

/// The journal: a header (magic, epoch, the generation of the file it follows) and one frame per save.
std::string journalHeader(std::uint64_t epoch, std::uint64_t generation);
std::string encodeFrame(const Delta &delta, std::uint64_t generation);
/// The deltas of a journal that follows a file of `epoch` and `generation`, up to the first damaged or cut frame
/// (a save that a crash interrupted); `validBytes` is where the good frames end (0 for a stale or foreign journal).
std::vector<Delta> decodeJournal(
    std::string_view bytes, std::uint64_t epoch, std::uint64_t generation, std::size_t &validBytes);

} // namespace tokavane::UsageIndexFile
