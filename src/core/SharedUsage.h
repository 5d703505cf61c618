// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/ClaudeLimits.h"
#include "core/Instant.h"
#include "core/Provider.h"
#include "core/QuotaSnapshot.h"
#include "core/TokenKinds.h"
#include "core/UsageAggregates.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

/// The files one machine keeps in a folder that a sync engine carries to the user's other machines (and a team's),
/// so each can count the others' usage: below `<folder>/tokavane/<machine id>/`, a manifest (who wrote it, when,
/// and the limits it last saw) and one file per UTC month of the records of its own logs. A record carries what
/// counting it once needs and nothing of the log's text: the hash of its de-duplication key, its quarter-hour, its
/// model, its token kinds and, only when the user allows it, its project folder.
///
/// Each file is a header (magic, format version, kind, sizes and a checksum) followed by a zstd frame; a file cut
/// short, damaged or of a newer version is refused as a whole.
namespace tokavane
{

/// One record as shared.
struct SharedRecord {
    std::uint64_t key = 0; ///< the hash of the record's de-duplication key; 0: none (counted as it comes)
    std::int64_t bucket = 0; ///< quarter-hours since the epoch (UsageRow::bucket)
    std::uint32_t model = 0; ///< 0: none; else 1 + a position in SharedRecords::models
    std::uint32_t project = 0; ///< 0: none (or not shared); else 1 + a position in SharedRecords::projects
    std::int64_t totalTokens = 0;
    TokenKinds kinds;

    friend bool operator==(const SharedRecord &, const SharedRecord &) = default;
};

/// One service's records with their name tables.
struct SharedRecords {
    std::vector<std::string> models;
    std::vector<std::string> projects;
    std::vector<SharedRecord> records;

    /// Appends `record` with its names, interning them in this set's tables.
    void add(const SharedRecord &record, std::string_view model, std::string_view project);
    std::string_view modelOf(const SharedRecord &r) const;
    std::string_view projectOf(const SharedRecord &r) const;

    friend bool operator==(const SharedRecords &, const SharedRecords &) = default;
};

/// One month's file: both services' records whose quarter-hour starts in that UTC month.
struct SharedMonth {
    std::array<SharedRecords, 2> providers; ///< by Provider ordinal

    friend bool operator==(const SharedMonth &, const SharedMonth &) = default;
};

/// The manifest: who the machine is and the limits it saw last.
struct SharedManifest {
    std::string machineId;
    std::string machineName;
    std::string personName;
    Instant writtenAt{};
    /// Claude's limits as recorded on that machine (windows and when they were received).
    std::optional<ClaudeLimits> claudeLimits;
    /// Codex's quota as last known there, and when it was seen.
    std::optional<QuotaSnapshot> codexQuota;
    std::optional<Instant> codexQuotaSeenAt;

    friend bool operator==(const SharedManifest &, const SharedManifest &) = default;
};

namespace SharedUsageFile
{

    /// The layout written now; a file of a later one is left unread.
    constexpr std::uint32_t formatVersion = 1;
    /// A manifest larger than this is not read.
    constexpr std::uint64_t largestManifestBytes = 64 * 1024;
    /// A month file larger than this (on disk, or once decompressed) is not read.
    constexpr std::uint64_t largestMonthBytes = 8 * 1024 * 1024;
    constexpr std::uint64_t largestDecodedBytes = 16 * 1024 * 1024;

    enum class Failure : std::uint8_t {
        none,
        damaged, ///< cut short, not such a file, or its checksum does not match
        newerVersion, ///< written by a later version of this program
        tooLarge,
    };

    std::string encode(const SharedMonth &month);
    std::string encode(const SharedManifest &manifest);
    /// Nothing, with `failure` set, when `bytes` are not a whole, intact file of a version this program reads.
    std::optional<SharedMonth> decodeMonth(std::string_view bytes, Failure &failure);
    std::optional<SharedManifest> decodeManifest(std::string_view bytes, Failure &failure);

    /// "2027-01" for a quarter-hour in January 2027 (UTC).
    std::string monthOf(std::int64_t bucket);
    /// "usage-2027-01.tkv".
    std::string monthFileName(std::string_view month);
    constexpr std::string_view manifestFileName = "manifest.tkv";
    /// The month a file name holds records of: its own name, or a sync engine's conflict copy of it
    /// ("usage-2027-01.sync-conflict-20270105-101010-ABCDEFG.tkv", "usage-2027-01 (conflicted copy 2027-01-05).tkv").
    /// Nothing for any other name, hidden and temporary files included.
    std::optional<std::string> monthOfFileName(std::string_view name);
    /// True for the manifest's name and its conflict copies.
    bool isManifestName(std::string_view name);
    /// True for a machine's folder name: 32 lower-case hexadecimal digits.
    bool isMachineId(std::string_view name);

} // namespace SharedUsageFile

/// One service's records of several machines, joined to this machine's own history so that each record counts once.
class SharedUsageJoin
{
public:
    /// `own`: this machine's history; `ownKeys`: the keys of every record it counts.
    SharedUsageJoin(const UsageAggregates &own, std::unordered_map<std::uint64_t, std::int64_t> ownKeys);

    /// Adds the records of another machine not counted yet (by key; records without a key all count) and returns
    /// the tokens it added from `since` on.
    std::int64_t add(const SharedRecords &records, Instant since, SharedRecords *accepted = nullptr);

    /// The joined history. Recent records of the others sit at the start of their quarter-hour; none later than
    /// `now` joins `recent`, so a machine whose clock runs ahead adds nothing to a running window.
    UsageAggregates result(Instant now) &&;

private:
    UsageAggregates m_all;
    std::unordered_map<std::uint64_t, std::int64_t> m_keys;
    std::vector<UsageSample> m_recent;
    std::vector<UsageRow> m_extra;
};

} // namespace tokavane
