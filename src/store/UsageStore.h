// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/ClaudeLimits.h"
#include "core/CodexLoggedLimits.h"
#include "core/Instant.h"
#include "core/LocalUsageScanResult.h"
#include "core/LogRoots.h"
#include "core/PriceTable.h"
#include "store/ProviderState.h"
#include "store/ShareFolder.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace tokavane
{

class HomeFolderPicker;
class Preferences;
class UsageSource;
struct UsageSnapshot;
class QuotaSource;

/// What the store does with the shared folder of the preferences.
enum class ShareAccess : std::uint8_t {
    readWrite, ///< writes this machine's usage there and reads the others' (the tray application)
    readOnly, ///< only reads (a report: it must not write in the user's name)
    off, ///< neither, whatever the preferences say
};

/// Every collaborator of the store, each with a production default when left empty.
struct UsageStoreDependencies {
    /// Where preferences and the home-folder grant live; default: the user's standard preferences.
    std::shared_ptr<Preferences> preferences;
    /// The folder picker used by requestHomeAccess(); default: none (the UI installs the real one).
    std::shared_ptr<HomeFolderPicker> picker;
    /// Where the live Codex quota comes from; default: `codex app-server`, found at `codexCandidates`.
    std::shared_ptr<QuotaSource> quotaSource;
    /// Candidate paths of the codex executable, in order, for the default quota source; default: the hand-named
    /// executable, then the usual places (CodexLocations).
    std::optional<QStringList> codexCandidates;
    /// Time-out of one quota fetch of the default quota source.
    std::chrono::milliseconds codexTimeout{ 10000 };
    /// The current instant; default: the system clock.
    std::function<Instant()> clock;
    /// The user's current calendar, asked afresh at each use; default: Calendar::current().
    std::function<Calendar()> calendar;
    /// Values published as they come, besides the store's own refreshes; default: none.
    std::shared_ptr<UsageSource> source;
    /// Reads one service's history below its log root, on that service's load thread; nothing when the read
    /// failed. Default: LocalUsageScanner::scanResult().
    std::function<std::optional<LocalUsageScanResult>(Provider, const std::filesystem::path &root)> historyReader;
    /// Where the persistent usage index is kept; default: $XDG_CACHE_HOME/tokavane/usage-index. An empty path keeps
    /// it in memory only, so nothing is stored. Unused with a `historyReader`.
    std::optional<std::filesystem::path> historyIndexFile;
    /// The variables that move the tools' log folders; default: this process's environment.
    std::optional<LogEnvironment> logEnvironment;
    /// Where Claude's limits are recorded by `tokavane statusline`; default: ClaudeLimitsFile::defaultPath() of this
    /// process's HOME and XDG_STATE_HOME. An empty path: none are read.
    std::optional<std::filesystem::path> claudeLimitsFile;
    /// Watch the log folders and read the history again as the tools write, and watch the recorded limits (the tray
    /// application does).
    bool watchLogFolders = false;
    /// Where the list prices are read from, at the start and again at every refresh(); default: the table installed
    /// with this program and the user's $XDG_CONFIG_HOME/tokavane/prices.json (PriceFiles::defaults()).
    std::optional<PriceFiles> priceFiles;
    /// The least time between two writes to the shared folder while usage changes.
    std::chrono::milliseconds shareWriteInterval{ 60000 };
    ShareAccess shareAccess = ShareAccess::readWrite;
};

/// The one observable store: one state per service, refreshed on demand and on a timer.
/// Lives on the main thread. Each service loads on a thread of its own (see BackgroundLoads) and is published as
/// soon as its load ends, so a service whose load hangs holds up neither the other service nor the program's end.
class UsageStore : public QObject
{
    Q_OBJECT
public:
    using Dependencies = UsageStoreDependencies;
    /// What one load of a service found; only the store's own loads make and read it.
    struct LoadOutcome;

    explicit UsageStore(Dependencies dependencies = Dependencies(), QObject *parent = nullptr);
    ~UsageStore() override;

    /// Exactly two states, claude first.
    const std::vector<ProviderState> &states() const;
    /// True while the load of any service runs.
    bool isRefreshing() const;
    /// True while the load of `provider` runs (a load that hangs keeps its service loading).
    bool isLoading(Provider provider) const;
    /// True when refresh() would start a load: some service is not loading.
    bool canRefresh() const;
    /// When the last refresh finished; nothing before the first.
    std::optional<Instant> lastUpdated() const;
    /// The rounded maximum of the primary windows' used percentages; nothing without a quota.
    std::optional<int> combinedPercent() const;
    bool hasHomeAccess() const;
    /// The folder the stored grant names, as it was stored (not checked on disk); nothing without access.
    std::optional<QString> homeFolder() const;

    /// Starts a load for every service that is not loading already; does nothing when all are. Returns at once.
    void refresh();
    /// Reads the services' history again, without asking for the quota (no codex child is started), and publishes
    /// it as a refresh does. A service whose load runs reads it again once that load is done.
    void refreshHistory();
    /// Forgets what the logs the tools deleted contributed, then reads the history again.
    void forgetHistory();
    /// Opens the folder picker; a confirmed folder is added to the log folders of `provider` and read at once.
    void requestLogFolder(Provider provider);
    /// Opens the folder picker; a confirmed folder is stored as the shared folder, which turns sharing on.
    void requestShareFolder();
    /// Where the usage index is kept; nothing when it is kept in memory only or not used.
    std::optional<std::filesystem::path> historyIndexFile() const;
    /// While the first build of the usage index runs, how far it got (0...100); nothing otherwise.
    std::optional<int> indexingPercent() const;
    /// The log folders the last load of `provider` read (they need not exist); none before it.
    std::vector<std::filesystem::path> logFolders(Provider provider) const;
    /// True when nothing runs: no load, no history read, no index build, no read of the recorded limits.
    bool isIdle() const;
    /// Replaces the refresh timer; minutes below 1 count as 1. Does not refresh by itself.
    void setRefreshInterval(int minutes);
    /// Opens the folder picker; a confirmed folder is stored and starts one refresh.
    void requestHomeAccess();
    /// Reads the recorded Claude limits again, off the main thread, and publishes what they change; no log is read.
    /// The watched store does this by itself as the file changes.
    void reloadRecordedLimits();
    /// Where the recorded Claude limits are read from; nothing when none are.
    std::optional<std::filesystem::path> claudeLimitsFile() const;

    /// The machines sharing usage through the folder, this one first; empty while sharing is off.
    std::vector<SharedMachine> sharedMachines() const;
    /// Why the shared folder cannot be read or written now (gone, not writable); nothing when all is well or sharing
    /// is off.
    std::optional<QString> shareProblem() const;
    /// Reads (and, when the last write is a minute old, writes) the shared folder now, off the main thread.
    void refreshShared();
    /// True while a pass over the shared folder runs or is due. isIdle() does not wait for it: a shared folder that
    /// hangs (a stale network mount) holds up nothing of this machine's own.
    bool isReadingShared() const;

    /// The interval of the running timer, for tests and the settings; nothing before the first setRefreshInterval().
    std::optional<std::chrono::milliseconds> refreshInterval() const;

    Preferences &preferences() const;
    /// The list prices the views price tokens with.
    const PriceTable &prices() const;
    /// Why a price file was left out, one line per file (damaged, unreadable); empty when both were read.
    const std::vector<std::string> &priceProblems() const;
    /// The store's clock and calendar, so views compute "today" and relative times alike.
    Instant now() const;
    Calendar calendar() const;
    void setPicker(std::shared_ptr<HomeFolderPicker> picker);

Q_SIGNALS:
    void statesChanged();
    void isRefreshingChanged();
    void lastUpdatedChanged();
    void combinedPercentChanged();
    void hasHomeAccessChanged();
    /// isLoading() changed for some service.
    void loadingChanged();
    /// A folder was chosen but could not be stored in the preferences; the access stays as it was.
    void homeAccessNotSaved();
    void indexingPercentChanged();
    void logFoldersChanged();
    /// isIdle() may have changed.
    void activityChanged();
    /// prices() or priceProblems() changed (a price file was edited, say).
    void pricesChanged();
    /// A shared folder was chosen but could not be stored in the preferences; sharing stays as it was.
    void shareFolderNotSaved();
    /// sharedMachines() or shareProblem() changed.
    void sharedMachinesChanged();

private:
    void startLoad(std::size_t index, bool historyOnly);
    void finishLoad(std::size_t index, LoadOutcome outcome);
    void startIndexBuild();
    void finishIndexBuild(bool built);
    void finishHomeAccess(std::optional<QString> folder);
    void publish(const UsageSnapshot &snapshot);
    void finishLimitsRead(std::optional<ClaudeLimits> limits);
    void takeCodexLog(const std::optional<CodexLoggedLimits> &logged);
    /// The states from their merged bases and the recorded limits as they stand now; arms the timer for the next
    /// reset. True when a state changed.
    bool applyRecordedLimits();
    void republishRecordedLimits();
    void setHasHomeAccess(bool on);
    void loadPrices();
    void finishSharePass(SharePassResult result);
    bool isSharing() const;

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tokavane
