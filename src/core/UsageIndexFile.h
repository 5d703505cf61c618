// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The usage index's contents and their file form. Private to the core (the index and its fuzz target).
namespace tokavane::UsageIndexFile
{

/// Bumped whenever the meaning or layout of anything below changes: a file of another version is rebuilt.
inline constexpr std::uint32_t version = 2;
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
    /// Where reading resumes: just after the last line feed read. The samples after it (`tailSamples`, at the end
    /// of `samples`) come from an unfinished last line and are read again when the file grows.
    std::uint64_t resumeOffset = 0;
    std::uint32_t tailSamples = 0;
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
    std::vector<Sample> samples;

    friend bool operator==(const FileEntry &, const FileEntry &) = default;
};

using Files = std::map<std::string, std::shared_ptr<const FileEntry>, std::less<>>;

struct Contents {
    std::uint64_t epoch = 0; ///< changes when history is forgotten
    std::array<Files, 2> providers; ///< by Provider ordinal
};

/// A 64-bit hash of `bytes` (not cryptographic), stable across builds and machines.
std::uint64_t hash(std::string_view bytes, std::uint64_t seed = 0);

/// The file form: a header (magic, version, epoch, payload size and checksum), then the payload.
std::string encode(const Contents &contents);
/// Reads a file written by encode(); nothing when it is damaged, foreign or of another version.
std::optional<Contents> decode(std::string_view bytes);
/// True when `firstBytes`, a file's first bytes (as many as it has, up to a few), begin as encode()'s output begins,
/// or an empty file: what a save cut short may have left.
bool mayBeCutShort(std::string_view firstBytes);
/// The size of the whole file that begins with `header` (its first headerBytes bytes), as the header gives it;
/// nothing when it is not the header of a file of this version. Lets a reader refuse a foreign file, or one cut
/// short, before it reads the rest.
std::optional<std::uint64_t> fileSize(std::string_view header);
/// The payload alone, for the fuzz target (which cannot forge checksums).
std::optional<Contents> decodePayload(std::string_view payload, std::uint64_t epoch);

bool operator==(const Contents &a, const Contents &b);

} // namespace tokavane::UsageIndexFile
