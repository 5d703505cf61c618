// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageStore.h"

#include "core/CodexLoggedLimits.h"
#include "core/LocalUsageScanner.h"
#include "core/UsageIndex.h"
#include "store/BackgroundLoads.h"
#include "store/CodexLocations.h"
#include "store/CodexQuotaSource.h"
#include "store/HomeFolderGrant.h"
#include "store/HomeFolderPicker.h"
#include "store/Log.h"
#include "store/LogFolderWatcher.h"
#include "store/Preferences.h"
#include "store/ProviderMerge.h"
#include "store/StateFileWatcher.h"
#include "store/UsageHistory.h"
#include "store/UsageSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>

namespace tokavane
{

namespace
{

    // Rounds down to whole microseconds, because a system clock may tick more finely than that on
    // some platforms.
    Instant systemNow()
    {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    }

    using HistoryReader = std::function<std::optional<LocalUsageScanResult>(Provider, const std::filesystem::path &)>;

    /// What a load needs, copied so the load's thread never touches the store.
    struct LoadContext {
        /// The stored grant as read on the main thread; resolving it touches the disk, so the load does that.
        QByteArray homeFolder;
        std::shared_ptr<QuotaSource> quotaSource;
        std::function<Instant()> clock;
        std::function<Calendar()> calendar;
        HistoryReader historyReader;
        std::shared_ptr<UsageHistory> history;
        LogEnvironment environment;
        /// The folders the user added, per service.
        std::array<std::vector<std::filesystem::path>, allProviders.size()> extraFolders;
        /// The log folders are watched, and what changed was handed to `history` before this load.
        bool watched = false;
        /// Where Claude's limits are recorded; empty: nowhere.
        std::filesystem::path claudeLimitsFile;
    };

    /// Where a load thread posts its result. The store clears `store` as it goes, under the lock, so a load that
    /// ends after the store (a stuck one, say) posts nothing; a result posted just before is dropped with the
    /// store's other posted events.
    struct Mailbox {
        // Held both while a call is posted and while the destructor clears `store`, so the pointer
        // cannot go stale between the null test and the use.
        std::mutex mutex;
        UsageStore *store = nullptr;
    };

    /// Posts `call` to the store on the main thread, unless the store is gone.
    template <typename Call>
    void post(const std::shared_ptr<Mailbox> &mailbox, Call call)
    {
        const std::lock_guard lock(mailbox->mutex);
        if (!mailbox->store)
            return;
        // The store is also the receiver of the queued call, so Qt drops the call if the store is
        // destroyed before it runs. That is why the raw pointer captured here needs no second
        // test.
        QMetaObject::invokeMethod(
            mailbox->store, [store = mailbox->store, call = std::move(call)]() mutable { call(store); },
            Qt::QueuedConnection);
    }

    // `extraFolders` is indexed by the enum value, while the store's flag arrays are indexed by
    // position in `allProviders`. The code uses the two interchangeably, so the order of
    // `allProviders` has to match the enum values.
    std::vector<std::filesystem::path> rootsOf(Provider provider, const QString &home, const LoadContext &context)
    {
        return logRoots(provider, std::filesystem::path(home.toStdString()), context.environment,
            context.extraFolders[std::size_t(provider)]);
    }

    struct HistoryScan {
        std::shared_ptr<const UsageAggregates> aggregates; ///< null: no result
        bool isPartial = false;
        bool permissionRequired = false;
        std::vector<std::filesystem::path> roots;
        std::optional<QString> indexNotSaved;
        std::size_t unreadableFiles = 0;
        std::size_t largeWindowFiles = 0;
    };

    HistoryScan scanHistory(Provider provider, const std::optional<QString> &home, const LoadContext &context)
    {
        HistoryScan scan;
        if (!home) {
            scan.permissionRequired = true;
            return scan;
        }
        if (context.historyReader) {
            // Access to a stored path needs no opening or closing around the scan.
            const char *relative = provider == Provider::claude ? ".claude/projects" : ".codex/sessions";
            const std::filesystem::path root = std::filesystem::path(home->toStdString()) / relative;
            scan.roots = { root };
            if (std::optional<LocalUsageScanResult> result = context.historyReader(provider, root)) {
                scan.isPartial = result->isPartial;
                scan.unreadableFiles = result->unreadableFiles;
                const Instant now = context.clock();
                scan.aggregates = std::make_shared<const UsageAggregates>(
                    UsageAggregates::fromSamples(provider, result->samples, UsageAggregates::recentStart(now)));
            }
            return scan;
        }
        scan.roots = rootsOf(provider, *home, context);
        HistoryRead read = context.history->read(provider, scan.roots, context.watched, context.clock());
        scan.aggregates = std::move(read.aggregates);
        scan.isPartial = read.isPartial;
        scan.indexNotSaved = std::move(read.notSaved);
        scan.unreadableFiles = read.unreadableFiles;
        scan.largeWindowFiles = read.largeWindowFiles;
        return scan;
    }

} // namespace

struct UsageStore::LoadOutcome {
    ProviderUpdate update;
    bool historyOnly = false;
    /// Claude: the recorded limits were read (and what they hold, nothing when none are there).
    bool claudeLimitsRead = false;
    std::optional<ClaudeLimits> claudeLimits;
    /// Codex without a live answer: its session logs were looked at for the limits they recorded.
    bool codexLogRead = false;
    std::optional<CodexLoggedLimits> codexLogged;
    std::vector<std::filesystem::path> roots;
    std::optional<QString> indexNotSaved;
    std::size_t unreadableFiles = 0;
    std::size_t largeWindowFiles = 0;
};

namespace
{

    /// `codexLogRead`, when given, receives Codex's logged limits as soon as they are read, before the fetch.
    UsageStore::LoadOutcome load(Provider provider, const LoadContext &context, bool historyOnly,
        const std::function<void(const std::optional<CodexLoggedLimits> &)> &codexLogRead = {})
    {
        UsageStore::LoadOutcome outcome;
        outcome.historyOnly = historyOnly;
        ProviderUpdate &update = outcome.update;
        update.provider = provider;
        const auto home = HomeFolderGrant::resolve(context.homeFolder);
        HistoryScan scan = scanHistory(provider, home, context);
        update.historyPermissionRequired = scan.permissionRequired;
        outcome.roots = std::move(scan.roots);
        outcome.indexNotSaved = std::move(scan.indexNotSaved);
        outcome.unreadableFiles = scan.unreadableFiles;
        outcome.largeWindowFiles = scan.largeWindowFiles;

        // Codex's own record of its limits, from the logs the scan found: shown at once while the live answer is
        // awaited, and kept should none come.
        if (provider == Provider::codex && !outcome.roots.empty()) {
            outcome.codexLogRead = true;
            outcome.codexLogged = CodexLoggedLimitsReader::newest(outcome.roots);
            if (!historyOnly && codexLogRead)
                codexLogRead(outcome.codexLogged);
        }
        if (provider == Provider::codex && !historyOnly) {
            QuotaResult fetched = context.quotaSource->fetch();
            update.quota = std::move(fetched.snapshot);
            update.quotaFailed = !update.quota;
            if (update.quotaFailed)
                update.quotaFailure = fetched.failure ? std::move(fetched.failure) : QuotaFailure{};
        }
        if (provider == Provider::claude && !context.claudeLimitsFile.empty()) {
            outcome.claudeLimitsRead = true;
            outcome.claudeLimits = ClaudeLimitsFile::read(context.claudeLimitsFile);
        }

        // For Codex this is after the fetch, so "now" is the time the quota arrived.
        if (scan.aggregates) {
            const Instant now = context.clock();
            const Calendar calendar = context.calendar();
            std::shared_ptr<const UsageAggregates> aggregates = std::move(scan.aggregates);
            update.summary = aggregates->summary(now, calendar);
            update.isPartialHistory = scan.isPartial;
            update.models = aggregates->modelUsage(now, calendar);
            if (provider == Provider::claude)
                update.window = aggregates->windowEstimate(now);
            update.aggregates = std::move(aggregates);
        }
        update.attemptedAt = context.clock();
        return outcome;
    }

    /// A history-only update carries the quota verdict of the state it updates, so the merge keeps it as it was.
    void keepQuotaVerdict(ProviderUpdate &update, const std::optional<ProviderState> &previous)
    {
        // No earlier state means no verdict to carry over, and the update goes to the merge with
        // neither a quota nor a failure.
        if (!previous)
            return;
        // A fresh quota is copied as if it had just been fetched. A stale quota or a recorded
        // failure is passed on as a failed fetch, without the old quota value. A state with
        // neither stays untouched, so a history read does not invent a failure for a service that
        // has no quota.
        if (previous->quota && !previous->isQuotaStale) {
            update.quota = previous->quota;
        } else if (previous->isQuotaStale || previous->quotaFailure) {
            update.quotaFailed = true;
            update.quotaFailure = previous->quotaFailure ? previous->quotaFailure : QuotaFailure{};
        }
    }

    std::filesystem::path defaultClaudeLimitsFile()
    {
        const QByteArray state = qgetenv("XDG_STATE_HOME");
        return ClaudeLimitsFile::defaultPath(std::filesystem::path(QDir::homePath().toStdString()),
            qEnvironmentVariableIsSet("XDG_STATE_HOME") ? std::optional(state.toStdString()) : std::nullopt);
    }

    /// Whichever of two readings of the recorded Claude limits is the later one. A file that could not be read
    /// (gone, damaged, being replaced) takes nothing away: figures held stay until their windows reset.
    std::optional<ClaudeLimits> laterLimits(const std::optional<ClaudeLimits> &held, std::optional<ClaudeLimits> read)
    {
        if (!held || !read)
            return read ? read : held;
        const bool olderFigures = read->receivedAt < held->receivedAt;
        const bool olderAnswer = read->answerWithoutLimitsAt < held->answerWithoutLimitsAt;
        if (olderFigures || olderAnswer)
            return held;
        return read;
    }

    /// Codex's logged limits: the newer of those held and those read; a read that found none takes nothing away.
    void keepNewer(std::optional<CodexLoggedLimits> &held, const std::optional<CodexLoggedLimits> &read)
    {
        if (read && (!held || read->at >= held->at))
            held = read;
    }

    // The generic cache location has no application part, so the program's own folder name is
    // added here.
    std::filesystem::path defaultIndexFile()
    {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
        return std::filesystem::path(cache.toStdString()) / "tokavane" / "usage-index";
    }

} // namespace

struct UsageStore::Private {
    Dependencies dependencies;

    std::vector<ProviderState> states;
    // Set by refresh() and cleared when the last full load ends; history-only reads do not touch
    // it.
    bool isRefreshing = false;
    std::optional<Instant> lastUpdated;
    std::optional<int> combinedPercent;
    bool hasHomeAccess = false;

    std::unique_ptr<QTimer> timer;
    std::optional<std::chrono::milliseconds> refreshInterval;
    /// Ticks of `timer` per refresh: more than one only for intervals beyond QTimer's int range.
    std::int64_t ticksPerRefresh = 1;
    // Timer ticks counted since the last refresh was due; goes back to 0 when it reaches
    // `ticksPerRefresh` or the interval is replaced.
    std::int64_t ticks = 0;

    // Full loads running. refresh() skips a service whose flag is set, so a second full load is
    // not started beside one that still runs.
    std::array<bool, allProviders.size()> loading{};
    /// History-only reads (refreshHistory()) running, and services to read again once their load is done.
    std::array<bool, allProviders.size()> historyLoading{};
    std::array<bool, allProviders.size()> historyDirty{};
    // Shared with the load threads so that it outlives the store: a late load can still lock it
    // and find `store` null.
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

    std::shared_ptr<UsageHistory> history;
    bool indexBuildStarted = false;
    bool indexBuildRunning = false;
    std::optional<int> indexingPercent;
    std::array<std::vector<std::filesystem::path>, allProviders.size()> logFolders;
    LogFolderWatcher *watcher = nullptr; ///< a child of the store
    PriceTable::Loaded prices;

    /// The states as merged from the loads, before the recorded limits are added: what the next load merges with,
    /// so recorded figures are never taken for a live quota kept from before.
    std::vector<ProviderState> bases;
    std::optional<ClaudeLimits> claudeLimits;
    std::optional<CodexLoggedLimits> codexLogged;
    StateFileWatcher *limitsWatcher = nullptr; ///< a child of the store
    bool limitsReadRunning = false;
    bool limitsReadAgain = false;
    /// Fires at the next reset of a recorded window, so no view shows a window that has reset as used.
    std::unique_ptr<QTimer> resetTimer;

    /// The shared folder: one pass at a time, on a thread of its own.
    std::shared_ptr<ShareFolder> share = std::make_shared<ShareFolder>();
    bool sharePassRunning = false;
    bool sharePassAgain = false;
    std::optional<std::chrono::steady_clock::time_point> shareWrittenAt;
    /// Fires when a write that waited for the minute between writes may be made.
    std::unique_ptr<QTimer> shareTimer;
    std::vector<SharedMachine> sharedMachines;
    std::optional<QString> shareProblem;
    std::array<std::shared_ptr<const UsageAggregates>, allProviders.size()> allMachines;
    std::optional<ClaudeLimits> othersClaudeLimits;

    Instant now() const { return dependencies.clock(); }
    Calendar calendar() const { return dependencies.calendar(); }
};

UsageStore::UsageStore(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    if (!dependencies.preferences)
        dependencies.preferences = std::make_shared<Preferences>();
    if (!dependencies.clock)
        dependencies.clock = systemNow;
    if (!dependencies.calendar)
        dependencies.calendar = [] { return Calendar::current(); };
    if (!dependencies.logEnvironment)
        dependencies.logEnvironment = processLogEnvironment();
    if (!dependencies.claudeLimitsFile)
        dependencies.claudeLimitsFile = defaultClaudeLimitsFile();
    if (!dependencies.priceFiles) {
        std::error_code ec;
        dependencies.priceFiles = PriceFiles::defaults(std::filesystem::read_symlink("/proc/self/exe", ec),
            QDir::homePath().toStdString(), qEnvironmentVariable("XDG_CONFIG_HOME").toStdString());
    }
    if (!dependencies.historyReader)
        d->history = std::make_shared<UsageHistory>(
            dependencies.historyIndexFile ? *dependencies.historyIndexFile : defaultIndexFile());
    if (!dependencies.quotaSource) {
        std::function<std::vector<std::string>()> candidates;
        if (dependencies.codexCandidates) {
            std::vector<std::string> given;
            for (const QString &candidate : *dependencies.codexCandidates)
                given.push_back(QDir::toNativeSeparators(candidate).toStdString());
            candidates = [given] { return given; };
        } else {
            // Looked for afresh at every fetch, so a newly installed or newly named codex is found.
            candidates = [preferences = dependencies.preferences] {
                return CodexLocations::candidates(CodexLocations::current(preferences->codexExecutable()));
            };
        }
        dependencies.quotaSource = std::make_shared<CodexQuotaSource>(std::move(candidates), dependencies.codexTimeout);
    }
    d->dependencies = std::move(dependencies);
    d->prices = PriceTable::load(*d->dependencies.priceFiles);

    const Instant now = d->now();
    const Calendar calendar = d->calendar();
    for (Provider provider : allProviders)
        d->states.push_back(ProviderMerge::initialState(provider, now, calendar));
    d->bases = d->states;
    d->resetTimer = std::make_unique<QTimer>();
    d->resetTimer->setSingleShot(true);
    d->resetTimer->setTimerType(Qt::PreciseTimer);
    connect(d->resetTimer.get(), &QTimer::timeout, this, &UsageStore::republishRecordedLimits);
    d->shareTimer = std::make_unique<QTimer>();
    d->shareTimer->setSingleShot(true);
    connect(d->shareTimer.get(), &QTimer::timeout, this, &UsageStore::refreshShared);
    connect(d->dependencies.preferences.get(), &Preferences::changed, this, [this](const QString &key) {
        if (!key.startsWith(QLatin1String("share")))
            return;
        if (isSharing()) {
            refreshShared();
            return;
        }
        // Sharing turned off: nothing of the folder is shown any more.
        d->shareTimer->stop();
        d->allMachines = {};
        d->othersClaudeLimits.reset();
        const bool listed = !d->sharedMachines.empty() || d->shareProblem;
        d->sharedMachines.clear();
        d->shareProblem.reset();
        if (applyRecordedLimits())
            Q_EMIT statesChanged();
        if (listed)
            Q_EMIT sharedMachinesChanged();
    });
    d->hasHomeAccess = HomeFolderGrant::resolve(d->dependencies.preferences->homeFolder()).has_value();
    if (d->dependencies.source)
        connect(d->dependencies.source.get(), &UsageSource::published, this, &UsageStore::publish);
    d->mailbox->store = this;
    if (d->dependencies.watchLogFolders) {
        d->watcher = new LogFolderWatcher(std::chrono::milliseconds(400), this);
        connect(d->watcher, &LogFolderWatcher::changed, this, [this](Provider provider) {
            const std::size_t i = std::size_t(provider);
            if (d->loading[i] || d->historyLoading[i])
                d->historyDirty[i] = true;
            else
                startLoad(i, true);
        });
        if (!d->dependencies.claudeLimitsFile->empty()) {
            d->limitsWatcher
                = new StateFileWatcher(*d->dependencies.claudeLimitsFile, std::chrono::milliseconds(100), this);
            connect(d->limitsWatcher, &StateFileWatcher::changed, this, &UsageStore::reloadRecordedLimits);
        }
    }
}

UsageStore::~UsageStore()
{
    // A first build still running stops after the files it is reading.
    if (d->history)
        d->history->cancel();
    // After this block a load thread finds no store. A thread that is posting right now holds the
    // lock, so the destructor waits until it is done.
    const std::lock_guard lock(d->mailbox->mutex);
    d->mailbox->store = nullptr;
}

const std::vector<ProviderState> &UsageStore::states() const
{
    return d->states;
}

bool UsageStore::isRefreshing() const
{
    return d->isRefreshing;
}

bool UsageStore::isLoading(Provider provider) const
{
    for (std::size_t i = 0; i < allProviders.size(); ++i) {
        if (allProviders[i] == provider)
            return d->loading[i];
    }
    return false;
}

bool UsageStore::canRefresh() const
{
    for (const bool loading : d->loading) {
        if (!loading)
            return true;
    }
    return false;
}

std::optional<Instant> UsageStore::lastUpdated() const
{
    return d->lastUpdated;
}

std::optional<int> UsageStore::combinedPercent() const
{
    return d->combinedPercent;
}

bool UsageStore::hasHomeAccess() const
{
    return d->hasHomeAccess;
}

std::optional<QString> UsageStore::homeFolder() const
{
    if (!d->hasHomeAccess)
        return std::nullopt;
    const QByteArray bytes = d->dependencies.preferences->homeFolder();
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

Preferences &UsageStore::preferences() const
{
    return *d->dependencies.preferences;
}

const PriceTable &UsageStore::prices() const
{
    return d->prices.table;
}

const std::vector<std::string> &UsageStore::priceProblems() const
{
    return d->prices.problems;
}

void UsageStore::loadPrices()
{
    // A few kilobytes, read again at each refresh so an edited file counts without a restart.
    PriceTable::Loaded loaded = PriceTable::load(*d->dependencies.priceFiles);
    if (loaded.table == d->prices.table && loaded.problems == d->prices.problems)
        return;
    d->prices = std::move(loaded);
    Q_EMIT pricesChanged();
}

Instant UsageStore::now() const
{
    return d->now();
}

Calendar UsageStore::calendar() const
{
    return d->calendar();
}

void UsageStore::setPicker(std::shared_ptr<HomeFolderPicker> picker)
{
    d->dependencies.picker = std::move(picker);
}

std::optional<std::chrono::milliseconds> UsageStore::refreshInterval() const
{
    return d->refreshInterval;
}

void UsageStore::refresh()
{
    // A service whose load still runs (or hangs) is left to it; the others start afresh.
    std::vector<std::size_t> starting;
    for (std::size_t i = 0; i < allProviders.size(); ++i) {
        if (!d->loading[i])
            starting.push_back(i);
    }
    if (starting.empty()) {
        qCDebug(lcStore) << "refresh: every load still runs; nothing started";
        return;
    }
    qCDebug(lcStore) << "refresh:" << starting.size() << "loads started";
    loadPrices();
    for (const std::size_t i : starting)
        d->loading[i] = true;
    if (!d->isRefreshing) {
        d->isRefreshing = true;
        Q_EMIT isRefreshingChanged();
    }
    Q_EMIT loadingChanged();
    Q_EMIT activityChanged();
    for (const std::size_t i : starting)
        startLoad(i, false);
    startIndexBuild();
}

void UsageStore::refreshHistory()
{
    for (std::size_t i = 0; i < allProviders.size(); ++i) {
        if (d->loading[i] || d->historyLoading[i])
            d->historyDirty[i] = true;
        else
            startLoad(i, true);
    }
}

void UsageStore::startLoad(std::size_t i, bool historyOnly)
{
    if (historyOnly) {
        d->historyLoading[i] = true;
        d->historyDirty[i] = false;
        Q_EMIT activityChanged();
    }
    LoadContext context{ d->dependencies.preferences->homeFolder(), d->dependencies.quotaSource, d->dependencies.clock,
        d->dependencies.calendar, d->dependencies.historyReader, d->history, *d->dependencies.logEnvironment, {}, false,
        *d->dependencies.claudeLimitsFile };
    for (const Provider provider : allProviders) {
        for (const QString &folder : d->dependencies.preferences->logFolders(provider))
            context.extraFolders[std::size_t(provider)].emplace_back(folder.toStdString());
    }
    const Provider provider = allProviders[i];
    if (d->watcher && d->history) {
        d->history->noteChanges(provider, d->watcher->takeChanges(provider));
        context.watched = true;
    }
    const bool started = BackgroundLoads::start([mailbox = d->mailbox, provider, context, i, historyOnly] {
        LoadOutcome outcome = load(provider, context, historyOnly, [&mailbox](const auto &logged) {
            post(mailbox, [logged](UsageStore *store) { store->takeCodexLog(logged); });
        });
        post(mailbox,
            [i, outcome = std::move(outcome)](UsageStore *store) mutable { store->finishLoad(i, std::move(outcome)); });
    });
    if (!started) {
        // No thread to load on: the service keeps what it had, as after a failed scan and fetch.
        LoadOutcome outcome;
        outcome.historyOnly = historyOnly;
        outcome.update.provider = provider;
        if (provider == Provider::codex && !historyOnly) {
            outcome.update.quotaFailed = true;
            outcome.update.quotaFailure = QuotaFailure{};
        }
        outcome.update.attemptedAt = d->now();
        QMetaObject::invokeMethod(
            this, [this, i, outcome]() mutable { finishLoad(i, std::move(outcome)); }, Qt::QueuedConnection);
    }
}

void UsageStore::finishLoad(std::size_t index, LoadOutcome outcome)
{
    ProviderUpdate &update = outcome.update;
    if (outcome.historyOnly) {
        d->historyLoading[index] = false;
        // A full load started meanwhile may have read the history before this one: read once more after it.
        if (d->loading[index]) {
            d->historyDirty[index] = true;
            Q_EMIT activityChanged();
            return;
        }
    }

    std::optional<ProviderState> previous;
    std::size_t position = d->bases.size();
    for (std::size_t i = 0; i < d->bases.size(); ++i) {
        if (d->bases[i].provider == update.provider) {
            previous = d->bases[i];
            position = i;
            break;
        }
    }
    if (outcome.claudeLimitsRead)
        d->claudeLimits = laterLimits(d->claudeLimits, std::move(outcome.claudeLimits));
    if (outcome.codexLogRead)
        keepNewer(d->codexLogged, outcome.codexLogged);
    if (outcome.historyOnly)
        keepQuotaVerdict(update, previous);
    ProviderState next = ProviderMerge::merge(update, previous, d->now(), d->calendar());
    // Logs read and nothing in them: say where they were looked for, not advice about logging in.
    if (next.health == SourceHealth::unavailable && update.summary) {
        const bool logsFound = std::any_of(outcome.roots.begin(), outcome.roots.end(), [](const auto &root) {
            std::error_code ec;
            return std::filesystem::is_directory(root, ec);
        });
        next.detail = ProviderMerge::noUsageDetail(update.provider,
            ProviderMerge::toolFolderText(update.provider, outcome.roots, QDir::homePath()), logsFound);
    }
    // A history verdict says what it could not read, and that the index it keeps cannot be saved.
    if (next.health == SourceHealth::localOnly || next.health == SourceHealth::unavailable) {
        QStringList notes;
        if (outcome.unreadableFiles == 1) {
            notes << QCoreApplication::translate("tokavane::UsageStore", "1 file could not be read");
        } else if (outcome.unreadableFiles > 1) {
            const int count = int(std::min<std::size_t>(outcome.unreadableFiles, std::numeric_limits<int>::max()));
            notes << QCoreApplication::translate("tokavane::UsageStore", "%n files could not be read", nullptr, count);
        }
        // Why some of them could not be read, where that is known.
        const qulonglong window = UsageIndex::largestWindowBytes >> 20;
        if (outcome.largeWindowFiles == 1) {
            notes << QCoreApplication::translate("tokavane::UsageStore", "1 compressed file needs a window over %1 MiB")
                         .arg(window);
        } else if (outcome.largeWindowFiles > 1) {
            const int count = int(std::min<std::size_t>(outcome.largeWindowFiles, std::numeric_limits<int>::max()));
            notes << QCoreApplication::translate(
                "tokavane::UsageStore", "%n compressed files need a window over %1 MiB", nullptr, count)
                         .arg(window);
        }
        if (outcome.indexNotSaved)
            notes << *outcome.indexNotSaved;
        if (!notes.isEmpty()) {
            next.detail = QCoreApplication::translate("tokavane::UsageStore", "%1 (%2)", "a detail and its notes")
                              .arg(next.detail, notes.join(QStringLiteral("; ")));
        }
    }
    if (position < d->bases.size())
        d->bases[position] = std::move(next);
    else
        d->bases.push_back(std::move(next));
    applyRecordedLimits();
    if (!outcome.historyOnly)
        d->loading[index] = false;
    if (!outcome.roots.empty() && d->logFolders[index] != outcome.roots) {
        d->logFolders[index] = outcome.roots;
        if (d->watcher)
            d->watcher->watch(update.provider, outcome.roots);
        Q_EMIT logFoldersChanged();
    }

    // One service's publication, in the order a whole refresh publishes.
    Q_EMIT statesChanged();
    d->lastUpdated = d->now();
    Q_EMIT lastUpdatedChanged();
    d->combinedPercent = ProviderMerge::combinedPercent(d->states);
    Q_EMIT combinedPercentChanged();
    if (!outcome.historyOnly)
        Q_EMIT loadingChanged();
    if (d->historyDirty[index] && !d->loading[index] && !d->historyLoading[index])
        startLoad(index, true);
    if (!outcome.historyOnly && d->isRefreshing) {
        bool anyLoading = false;
        for (const bool loading : d->loading)
            anyLoading = anyLoading || loading;
        if (!anyLoading) {
            d->isRefreshing = false;
            Q_EMIT isRefreshingChanged();
        }
    }
    if (isSharing() && update.aggregates)
        refreshShared();
    Q_EMIT activityChanged();
}

void UsageStore::startIndexBuild()
{
    if (!d->history || d->indexBuildStarted)
        return;
    d->indexBuildStarted = true;
    d->indexBuildRunning = true;
    LoadContext context{ d->dependencies.preferences->homeFolder(), {}, {}, {}, {}, d->history,
        *d->dependencies.logEnvironment, {}, false, {} };
    for (const Provider provider : allProviders) {
        for (const QString &folder : d->dependencies.preferences->logFolders(provider))
            context.extraFolders[std::size_t(provider)].emplace_back(folder.toStdString());
    }
    const bool started = BackgroundLoads::start([mailbox = d->mailbox, context] {
        const auto home = HomeFolderGrant::resolve(context.homeFolder);
        // Without a folder there is nothing to build yet; the next refresh tries again. A history kept from an
        // earlier run needs no build: the reads bring it up to date.
        bool built = false;
        if (home && !context.history->isComplete()) {
            const std::array<std::vector<std::filesystem::path>, 2> roots{ rootsOf(Provider::claude, *home, context),
                rootsOf(Provider::codex, *home, context) };
            built = context.history->build(roots, [&mailbox](int percent) {
                post(mailbox, [percent](UsageStore *store) {
                    if (store->d->indexingPercent == percent || !store->d->indexBuildRunning)
                        return;
                    store->d->indexingPercent = percent;
                    Q_EMIT store->indexingPercentChanged();
                });
            });
        }
        const bool retry = !home;
        post(mailbox, [built, retry](UsageStore *store) {
            if (retry)
                store->d->indexBuildStarted = false;
            store->finishIndexBuild(built);
        });
    });
    if (!started) {
        d->indexBuildStarted = false;
        d->indexBuildRunning = false;
    }
}

// Ends a build or a forget. `built` is false when the build was cancelled, had no folder or was
// not needed, and then no extra history read is started.
void UsageStore::finishIndexBuild(bool built)
{
    d->indexBuildRunning = false;
    if (d->indexingPercent) {
        d->indexingPercent.reset();
        Q_EMIT indexingPercentChanged();
    }
    // The whole history is there now: show it.
    if (built)
        refreshHistory();
    Q_EMIT activityChanged();
}

void UsageStore::forgetHistory()
{
    if (!d->history)
        return;
    d->indexBuildRunning = true;
    Q_EMIT activityChanged();
    BackgroundLoads::start([mailbox = d->mailbox, history = d->history] {
        history->forget();
        // Passing true makes finishIndexBuild() read the history again, so the figures shown no
        // longer include what was forgotten.
        post(mailbox, [](UsageStore *store) { store->finishIndexBuild(true); });
    });
}

void UsageStore::requestLogFolder(Provider provider)
{
    if (!d->dependencies.picker)
        return;
    const QPointer<UsageStore> self(this);
    const QString message
        = QCoreApplication::translate("tokavane::UsageStore", "Choose a folder that holds %1 logs.")
              .arg(provider == Provider::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex"));
    d->dependencies.picker->open(QDir::homePath(), message, [self, provider](std::optional<QString> folder) {
        if (!self || !folder || folder->isEmpty() || !QDir::isAbsolutePath(*folder))
            return;
        const QString clean = QDir::cleanPath(*folder);
        QStringList folders = self->preferences().logFolders(provider);
        if (folders.contains(clean))
            return;
        folders << clean;
        // Read at once, without asking for the quota; a failed write is left as it was (nothing read).
        if (self->preferences().setLogFolders(provider, folders))
            self->refreshHistory();
    });
}

void UsageStore::requestShareFolder()
{
    if (!d->dependencies.picker)
        return;
    const QPointer<UsageStore> self(this);
    const QString current = preferences().shareFolder();
    const QString message = QCoreApplication::translate(
        "tokavane::UsageStore", "Choose a folder that your sync tool keeps in step across your machines.");
    d->dependencies.picker->open(
        current.isEmpty() ? QDir::homePath() : current, message, [self](std::optional<QString> folder) {
            if (!self || !folder || folder->isEmpty() || !QDir::isAbsolutePath(*folder))
                return;
            if (!self->preferences().setShareFolder(QDir::cleanPath(*folder)))
                Q_EMIT self->shareFolderNotSaved();
        });
}

std::optional<std::filesystem::path> UsageStore::historyIndexFile() const
{
    // Three cases: without an index, or with an explicitly empty path, there is no file to name;
    // with no path given it is the default file; otherwise it is the given path.
    if (!d->history || !d->dependencies.historyIndexFile || d->dependencies.historyIndexFile->empty())
        return d->history && !d->dependencies.historyIndexFile ? std::optional(defaultIndexFile()) : std::nullopt;
    return d->dependencies.historyIndexFile;
}

std::optional<int> UsageStore::indexingPercent() const
{
    return d->indexingPercent;
}

std::vector<std::filesystem::path> UsageStore::logFolders(Provider provider) const
{
    return d->logFolders[std::size_t(provider)];
}

bool UsageStore::isIdle() const
{
    if (d->isRefreshing || d->indexBuildRunning || d->limitsReadRunning)
        return false;
    for (std::size_t i = 0; i < allProviders.size(); ++i) {
        if (d->loading[i] || d->historyLoading[i] || d->historyDirty[i])
            return false;
    }
    return true;
}

void UsageStore::setRefreshInterval(int minutes)
{
    // The old timer goes first, so there is never more than one.
    d->timer.reset();
    // Computed in 64 bits, since the milliseconds of a large minute count do not fit an int. For
    // example, 0 minutes counts as 1 and gives 60000 ms.
    const std::int64_t periodMs = std::int64_t(std::max(minutes, 1)) * 60 * 1000;
    d->refreshInterval = std::chrono::milliseconds(periodMs);

    // QTimer counts in int milliseconds (24.8 days); a longer period is split into equal ticks.
    constexpr std::int64_t maximumTickMs = std::numeric_limits<int>::max();
    // Rounds up, so one tick always fits an int. 60 days are 5184000000 ms, which gives 3 ticks of
    // 1728000000 ms, while a period of up to 2147483647 ms stays a single tick.
    d->ticksPerRefresh = (periodMs + maximumTickMs - 1) / maximumTickMs;
    d->ticks = 0;

    d->timer = std::make_unique<QTimer>(this);
    d->timer->setTimerType(Qt::CoarseTimer);
    d->timer->setInterval(int(periodMs / d->ticksPerRefresh));
    d->timer->setSingleShot(false);
    QTimer *timer = d->timer.get();
    connect(timer, &QTimer::timeout, this, [this] {
        // Ticks before the last one of a period are just counted; the refresh is due when the
        // count reaches `ticksPerRefresh`.
        if (++d->ticks < d->ticksPerRefresh)
            return;
        d->ticks = 0;
        // A separate turn of the event loop, as for any other caller of refresh().
        QMetaObject::invokeMethod(this, &UsageStore::refresh, Qt::QueuedConnection);
    });
    timer->start();
}

void UsageStore::requestHomeAccess()
{
    if (!d->dependencies.picker)
        return;
    const QPointer<UsageStore> self(this);
    d->dependencies.picker->open(QDir::homePath(),
        QCoreApplication::translate("tokavane::HomeFolderGrant", HomeFolderGrant::pickerMessage),
        [self](std::optional<QString> folder) {
            if (self)
                self->finishHomeAccess(std::move(folder));
        });
}

void UsageStore::finishHomeAccess(std::optional<QString> folder)
{
    if (!folder || folder->isEmpty())
        return;
    const auto grant = HomeFolderGrant::create(*folder);
    if (!grant) {
        setHasHomeAccess(false);
        return;
    }
    if (!d->dependencies.preferences->setHomeFolder(*grant)) {
        // Not stored: the access would last only until the grant is next read, so the old state stays.
        Q_EMIT homeAccessNotSaved();
        return;
    }
    setHasHomeAccess(true);
    refresh();
}

// Emits only on a real change, so callers may pass the current value freely.
void UsageStore::setHasHomeAccess(bool on)
{
    if (d->hasHomeAccess == on)
        return;
    d->hasHomeAccess = on;
    Q_EMIT hasHomeAccessChanged();
}

void UsageStore::publish(const UsageSnapshot &snapshot)
{
    d->states = snapshot.states;
    d->bases = snapshot.states;
    Q_EMIT statesChanged();
    d->lastUpdated = snapshot.lastUpdated;
    Q_EMIT lastUpdatedChanged();
    d->combinedPercent = ProviderMerge::combinedPercent(d->states);
    Q_EMIT combinedPercentChanged();
    d->loading = {};
    Q_EMIT loadingChanged();
    if (d->isRefreshing) {
        d->isRefreshing = false;
        Q_EMIT isRefreshingChanged();
    }
    setHasHomeAccess(snapshot.hasHomeAccess);
    if (d->indexingPercent != snapshot.indexingPercent) {
        d->indexingPercent = snapshot.indexingPercent;
        Q_EMIT indexingPercentChanged();
    }
    if (d->sharedMachines != snapshot.sharedMachines || d->shareProblem != snapshot.shareProblem) {
        d->sharedMachines = snapshot.sharedMachines;
        d->shareProblem = snapshot.shareProblem;
        Q_EMIT sharedMachinesChanged();
    }
}

} // namespace tokavane

namespace tokavane
{

void UsageStore::reloadRecordedLimits()
{
    const std::filesystem::path file = *d->dependencies.claudeLimitsFile;
    if (file.empty())
        return;
    if (d->limitsReadRunning) {
        d->limitsReadAgain = true;
        return;
    }
    d->limitsReadRunning = true;
    d->limitsReadAgain = false;
    Q_EMIT activityChanged();
    const bool started = BackgroundLoads::start([mailbox = d->mailbox, file] {
        std::optional<ClaudeLimits> limits = ClaudeLimitsFile::read(file);
        post(mailbox,
            [limits = std::move(limits)](UsageStore *store) mutable { store->finishLimitsRead(std::move(limits)); });
    });
    if (!started) {
        d->limitsReadRunning = false; // the next refresh reads them
        Q_EMIT activityChanged();
    }
}

void UsageStore::finishLimitsRead(std::optional<ClaudeLimits> limits)
{
    d->limitsReadRunning = false;
    d->claudeLimits = laterLimits(d->claudeLimits, std::move(limits));
    republishRecordedLimits();
    if (d->limitsReadAgain)
        reloadRecordedLimits();
    else
        Q_EMIT activityChanged();
}

void UsageStore::takeCodexLog(const std::optional<CodexLoggedLimits> &logged)
{
    keepNewer(d->codexLogged, logged);
    republishRecordedLimits();
}

std::optional<std::filesystem::path> UsageStore::claudeLimitsFile() const
{
    if (d->dependencies.claudeLimitsFile->empty())
        return std::nullopt;
    return d->dependencies.claudeLimitsFile;
}

bool UsageStore::applyRecordedLimits()
{
    const Instant now = d->now();
    std::optional<Instant> next;
    bool changed = false;
    for (std::size_t i = 0; i < d->bases.size(); ++i) {
        ProviderMerge::RecordedQuota recorded;
        const bool sharing = isSharing();
        // The limits are the account's: those another machine saw last win when they are newer.
        std::optional<ClaudeLimits> claudeLimits = d->claudeLimits;
        if (sharing && d->othersClaudeLimits
            && (!claudeLimits || !claudeLimits->hasFigures()
                || d->othersClaudeLimits->receivedAt > claudeLimits->receivedAt)) {
            std::optional<Instant> withoutLimits = claudeLimits ? claudeLimits->answerWithoutLimitsAt : std::nullopt;
            claudeLimits = d->othersClaudeLimits;
            claudeLimits->answerWithoutLimitsAt = withoutLimits;
        }
        if (d->bases[i].provider == Provider::claude && claudeLimits)
            recorded = ProviderMerge::recordedQuota(*claudeLimits, now);
        else if (d->bases[i].provider == Provider::codex && d->codexLogged)
            recorded = ProviderMerge::recordedQuota(*d->codexLogged, now);
        if (recorded.nextChange && (!next || *recorded.nextChange < *next))
            next = recorded.nextChange;
        ProviderState state = ProviderMerge::withRecordedQuota(d->bases[i], recorded);
        const std::size_t slot = std::size_t(state.provider);
        state.allMachines = sharing && slot < d->allMachines.size() ? d->allMachines[slot] : nullptr;
        // Claude's windows are the account's: estimated from every machine's messages.
        if (state.allMachines && state.provider == Provider::claude && state.window)
            state.window = state.allMachines->windowEstimate(now);
        if (i >= d->states.size()) {
            d->states.push_back(std::move(state));
            changed = true;
        } else if (!(d->states[i] == state)) {
            d->states[i] = std::move(state);
            changed = true;
        }
    }

    d->resetTimer->stop();
    if (next) {
        // A moment past the reset, so the window is over when the timer looks; QTimer counts in int milliseconds.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now) + std::chrono::milliseconds(1);
        d->resetTimer->start(int(std::min<std::int64_t>(wait.count(), std::numeric_limits<int>::max())));
    }
    return changed;
}

bool UsageStore::isSharing() const
{
    return d->dependencies.shareAccess != ShareAccess::off && !d->dependencies.preferences->shareFolder().isEmpty();
}

std::vector<SharedMachine> UsageStore::sharedMachines() const
{
    return d->sharedMachines;
}

std::optional<QString> UsageStore::shareProblem() const
{
    return d->shareProblem;
}

bool UsageStore::isReadingShared() const
{
    return d->sharePassRunning || d->sharePassAgain;
}

void UsageStore::refreshShared()
{
    // A store that replays a source's finished values (the shared machines among them) reads no folder of its own.
    if (!isSharing() || d->dependencies.source)
        return;
    if (d->sharePassRunning) {
        d->sharePassAgain = true;
        return;
    }
    Preferences &preferences = *d->dependencies.preferences;
    const bool writes = d->dependencies.shareAccess == ShareAccess::readWrite;
    // A reader only makes no id: one that never wrote has no folder of its own to leave out.
    const QString id = preferences.shareMachineId(writes);
    if (id.isEmpty() && writes) {
        d->shareProblem = QCoreApplication::translate(
            "tokavane::UsageStore", "This machine's id cannot be stored in the preferences");
        Q_EMIT sharedMachinesChanged();
        return;
    }
    SharePassInput input;
    input.settings.folder = std::filesystem::path(preferences.shareFolder().toStdString());
    input.settings.machineId = id.toStdString();
    input.settings.machineName = preferences.shareMachineName().toStdString();
    // A private entry names no one: readers show it as anonymous.
    input.settings.personName
        = preferences.rankingPrivate() ? std::string() : preferences.sharePersonName().toStdString();
    input.settings.projectNames = preferences.shareProjectNames();
    input.settings.write = writes;
    const auto home = HomeFolderGrant::resolve(preferences.homeFolder());
    for (const ProviderState &state : d->bases) {
        const std::size_t p = std::size_t(state.provider);
        if (p >= input.own.size())
            continue;
        input.own[p] = state.aggregates;
        if (home)
            input.ownRoots[p] = logRoots(
                state.provider, std::filesystem::path(home->toStdString()), *d->dependencies.logEnvironment, {});
        if (state.provider == Provider::codex && state.quota) {
            input.codexQuota = state.quota;
            input.codexQuotaSeenAt = state.quotaSeenAt ? state.quotaSeenAt : std::optional(state.updatedAt);
        }
    }
    input.claudeLimits = d->claudeLimits;
    input.now = d->now();
    input.calendar = d->calendar();
    const auto steadyNow = std::chrono::steady_clock::now();
    input.mayWrite = !d->shareWrittenAt || steadyNow - *d->shareWrittenAt >= d->dependencies.shareWriteInterval;

    d->sharePassRunning = true;
    Q_EMIT activityChanged();
    const bool started = BackgroundLoads::start(
        [mailbox = d->mailbox, share = d->share, history = d->history, input]() {
            ShareFolder::RecordSource records = [history](Provider provider, const auto &each) {
                return history && history->forEachRecord(provider, each);
            };
            SharePassResult result = share->pass(input, records);
            post(mailbox,
                [result = std::move(result)](UsageStore *store) mutable { store->finishSharePass(std::move(result)); });
        });
    if (!started) {
        d->sharePassRunning = false;
        Q_EMIT activityChanged();
    }
}

void UsageStore::finishSharePass(SharePassResult result)
{
    d->sharePassRunning = false;
    if (!isSharing()) {
        Q_EMIT activityChanged();
        return;
    }
    if (result.wrote)
        d->shareWrittenAt = std::chrono::steady_clock::now();
    if (result.writeWaiting && !d->shareTimer->isActive()) {
        const auto since
            = std::chrono::steady_clock::now() - d->shareWrittenAt.value_or(std::chrono::steady_clock::now());
        const auto wait = std::max(std::chrono::milliseconds(0),
            d->dependencies.shareWriteInterval - std::chrono::duration_cast<std::chrono::milliseconds>(since));
        d->shareTimer->start(int(std::min<std::int64_t>(wait.count() + 1, std::numeric_limits<int>::max())));
    }
    // Before the history could be handed out, nothing is joined: keep what was shown.
    bool joined = false;
    for (const auto &all : result.allMachines)
        joined = joined || all;
    // What did not change keeps its pointer, so views compared by identity do not redraw for nothing.
    const auto same = [](const std::shared_ptr<const UsageAggregates> &a,
                          const std::shared_ptr<const UsageAggregates> &b) { return a == b || (a && b && *a == *b); };
    if (joined) {
        for (std::size_t p = 0; p < d->allMachines.size(); ++p) {
            if (!same(d->allMachines[p], result.allMachines[p]))
                d->allMachines[p] = result.allMachines[p];
        }
        d->othersClaudeLimits = result.othersClaudeLimits;
        for (SharedMachine &machine : result.machines) {
            for (const SharedMachine &held : d->sharedMachines) {
                if (held.id != machine.id)
                    continue;
                for (std::size_t p = 0; p < machine.usage.size(); ++p) {
                    if (same(held.usage[p], machine.usage[p]))
                        machine.usage[p] = held.usage[p];
                }
            }
        }
    }
    const bool listChanged = (joined && d->sharedMachines != result.machines) || d->shareProblem != result.problem;
    if (joined)
        d->sharedMachines = std::move(result.machines);
    d->shareProblem = std::move(result.problem);
    if (applyRecordedLimits()) {
        Q_EMIT statesChanged();
        d->combinedPercent = ProviderMerge::combinedPercent(d->states);
        Q_EMIT combinedPercentChanged();
    }
    if (listChanged)
        Q_EMIT sharedMachinesChanged();
    if (std::exchange(d->sharePassAgain, false))
        refreshShared();
    Q_EMIT activityChanged();
}

void UsageStore::republishRecordedLimits()
{
    if (!applyRecordedLimits())
        return;
    Q_EMIT statesChanged();
    const std::optional<int> percent = ProviderMerge::combinedPercent(d->states);
    d->combinedPercent = percent;
    Q_EMIT combinedPercentChanged();
}

} // namespace tokavane
