// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/ClaudeLimits.h"
#include "core/Instant.h"
#include "core/Provider.h"
#include "core/QuotaSnapshot.h"
#include "core/SharedUsage.h"
#include "core/UsageAggregates.h"
#include "core/UsageSample.h"

#include <QString>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokavane
{

/// One machine that shares its usage through the folder, this one included.
struct SharedMachine {
    QString id;
    QString machineName;
    QString personName;
    bool isThisMachine = false;
    /// When that machine last wrote its files (its own clock).
    std::optional<Instant> lastWritten;
    /// Tokens of the last 30 days per Provider ordinal, each record counted once across machines (this machine's
    /// figure first, then each other machine's records that no machine before it counted).
    std::array<std::int64_t, 2> tokens30Days{};
    /// Why its files, or some of them, were not used (a newer version, a damaged file...); nothing when all were.
    std::optional<QString> skipped;
    /// What the machine adds to All machines, by Provider ordinal, as counted in tokens30Days (this machine: its
    /// own history); for figures over other ranges. Null where nothing was read.
    std::array<std::shared_ptr<const UsageAggregates>, 2> usage;

    friend bool operator==(const SharedMachine &, const SharedMachine &) = default;
};

/// Who this machine is in the folder.
struct ShareSettings {
    std::filesystem::path folder;
    std::string machineId;
    std::string machineName;
    std::string personName;
    bool projectNames = false;
    /// False: the folder is only read (a report), nothing is written there.
    bool write = true;
};

/// What one pass over the folder needs.
struct SharePassInput {
    ShareSettings settings;
    /// This machine's histories, by Provider ordinal; a null one joins nothing.
    std::array<std::shared_ptr<const UsageAggregates>, 2> own;
    /// The log roots below this machine's home (not the folders added to read another machine's logs).
    std::array<std::vector<std::filesystem::path>, 2> ownRoots;
    std::optional<ClaudeLimits> claudeLimits;
    std::optional<QuotaSnapshot> codexQuota;
    std::optional<Instant> codexQuotaSeenAt;
    Instant now{};
    Calendar calendar = Calendar::utc();
    /// False while this machine wrote less than a minute ago: what changed waits (writeWaiting).
    bool mayWrite = true;
};

struct SharePassResult {
    /// This machine's histories joined with every other machine's, by Provider ordinal; null when not joined.
    std::array<std::shared_ptr<const UsageAggregates>, 2> allMachines;
    std::vector<SharedMachine> machines;
    std::optional<QString> problem;
    bool wrote = false;
    /// Something changed that was not written for want of `mayWrite`.
    bool writeWaiting = false;
    /// The newest Claude limits another machine saw; nothing when none saw any.
    std::optional<ClaudeLimits> othersClaudeLimits;
};

/// This machine's side of a folder that a sync engine keeps in step across machines: writes its own usage there
/// and reads every other machine's. One pass at a time; keeps between passes what it wrote and the last good
/// reading of each file, so a file caught half-written by a sync engine costs nothing. Runs off the main thread: a
/// folder that hangs (a stale network mount) holds up only the pass.
class ShareFolder
{
public:
    /// Hands every counted record of a service with the log it came from and its key hash; false when the records
    /// are not available (yet).
    using RecordSource = std::function<bool(
        Provider, const std::function<void(const std::string &log, std::uint64_t key, const UsageSample &sample)> &)>;

    ShareFolder();
    ~ShareFolder();

    SharePassResult pass(const SharePassInput &input, const RecordSource &records);

    /// Where a machine's files are kept below the shared folder.
    static std::filesystem::path machineFolder(const std::filesystem::path &folder, const std::string &machineId);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tokavane
