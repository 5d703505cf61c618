// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageStore.h"

#include "core/LocalUsageScanner.h"
#include "store/BackgroundLoads.h"
#include "store/CodexLocations.h"
#include "store/CodexQuotaSource.h"
#include "store/HomeFolderGrant.h"
#include "store/HomeFolderPicker.h"
#include "store/Preferences.h"
#include "store/ProviderMerge.h"
#include "store/UsageSource.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

#include <array>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>

namespace tokavane
{

namespace
{

    Instant systemNow()
    {
        return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    }

    using HistoryReader = std::function<std::optional<LocalUsageScanResult>(Provider, const std::filesystem::path &)>;

    /// What a load needs, copied so the load's thread never touches the store.
    struct LoadContext {
        /// The stored grant as read on the main thread; resolving it touches the disk, so the load does that.
        QByteArray homeFolderBookmark;
        std::shared_ptr<QuotaSource> quotaSource;
        std::function<Instant()> clock;
        std::function<Calendar()> calendar;
        HistoryReader historyReader;
    };

    /// Where a load thread posts its result. The store clears `store` as it goes, under the lock, so a load that
    /// ends after the store (a stuck one, say) posts nothing; a result posted just before is dropped with the
    /// store's other posted events.
    struct Mailbox {
        std::mutex mutex;
        UsageStore *store = nullptr;
    };

    struct HistoryScan {
        std::optional<LocalUsageScanResult> result;
        bool permissionRequired = false;
    };

    HistoryScan scanHistory(Provider provider, const std::optional<QString> &home, const HistoryReader &reader)
    {
        if (!home)
            return { std::nullopt, true };
        // Access to a stored path needs no opening or closing around the scan.
        const char *relative = provider == Provider::claude ? ".claude/projects" : ".codex/sessions";
        const std::filesystem::path root = std::filesystem::path(home->toStdString()) / relative;
        return { reader(provider, root), false };
    }

    ProviderUpdate load(Provider provider, const LoadContext &context)
    {
        ProviderUpdate update;
        update.provider = provider;
        const auto home = HomeFolderGrant::resolve(context.homeFolderBookmark);
        HistoryScan scan = scanHistory(provider, home, context.historyReader);
        update.historyPermissionRequired = scan.permissionRequired;

        if (provider == Provider::codex) {
            QuotaResult fetched = context.quotaSource->fetch();
            update.quota = std::move(fetched.snapshot);
            update.quotaFailed = !update.quota;
            if (update.quotaFailed)
                update.quotaFailure = fetched.failure ? std::move(fetched.failure) : QuotaFailure{};
        }

        // For Codex this is after the fetch, so "now" is the time the quota arrived.
        if (scan.result) {
            const Instant now = context.clock();
            const Calendar calendar = context.calendar();
            update.summary = UsageSummary(scan.result->samples, now, calendar);
            update.isPartialHistory = scan.result->isPartial;
            update.models = ModelUsage::breakdown(scan.result->samples, now, calendar);
            if (provider == Provider::claude)
                update.window = UsageWindowEstimate(scan.result->samples, now);
        }
        update.attemptedAt = context.clock();
        return update;
    }

} // namespace

struct UsageStore::Private {
    Dependencies dependencies;

    std::vector<ProviderState> states;
    bool isRefreshing = false;
    std::optional<Instant> lastUpdated;
    std::optional<int> combinedPercent;
    bool hasHomeAccess = false;

    std::unique_ptr<QTimer> timer;
    std::optional<std::chrono::milliseconds> refreshInterval;
    /// Ticks of `timer` per refresh: more than one only for intervals beyond QTimer's int range.
    std::int64_t ticksPerRefresh = 1;
    std::int64_t ticks = 0;

    std::array<bool, allProviders.size()> loading{};
    std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();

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
    if (!dependencies.historyReader) {
        dependencies.historyReader = [](Provider provider, const std::filesystem::path &root) {
            std::error_code error;
            return LocalUsageScanner::scanResult(provider, root, error);
        };
    }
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

    const Instant now = d->now();
    const Calendar calendar = d->calendar();
    for (Provider provider : allProviders)
        d->states.push_back(ProviderMerge::initialState(provider, now, calendar));
    d->hasHomeAccess = HomeFolderGrant::resolve(d->dependencies.preferences->homeFolderBookmark()).has_value();
    if (d->dependencies.source)
        connect(d->dependencies.source.get(), &UsageSource::published, this, &UsageStore::publish);
    d->mailbox->store = this;
}

UsageStore::~UsageStore()
{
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
    const QByteArray bytes = d->dependencies.preferences->homeFolderBookmark();
    if (bytes.isEmpty())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

Preferences &UsageStore::preferences() const
{
    return *d->dependencies.preferences;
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
    if (starting.empty())
        return;
    for (const std::size_t i : starting)
        d->loading[i] = true;
    if (!d->isRefreshing) {
        d->isRefreshing = true;
        Q_EMIT isRefreshingChanged();
    }
    Q_EMIT loadingChanged();

    const LoadContext context{ d->dependencies.preferences->homeFolderBookmark(), d->dependencies.quotaSource,
        d->dependencies.clock, d->dependencies.calendar, d->dependencies.historyReader };
    for (const std::size_t i : starting) {
        const Provider provider = allProviders[i];
        const bool started = BackgroundLoads::start([mailbox = d->mailbox, provider, context, i] {
            ProviderUpdate update = load(provider, context);
            const std::lock_guard lock(mailbox->mutex);
            if (!mailbox->store)
                return;
            QMetaObject::invokeMethod(
                mailbox->store,
                [store = mailbox->store, i, update = std::move(update)]() mutable {
                    store->finishLoad(i, std::move(update));
                },
                Qt::QueuedConnection);
        });
        if (!started) {
            // No thread to load on: the service keeps what it had, as after a failed scan and fetch.
            ProviderUpdate update;
            update.provider = provider;
            if (provider == Provider::codex) {
                update.quotaFailed = true;
                update.quotaFailure = QuotaFailure{};
            }
            update.attemptedAt = d->now();
            QMetaObject::invokeMethod(
                this, [this, i, update]() mutable { finishLoad(i, std::move(update)); }, Qt::QueuedConnection);
        }
    }
}

void UsageStore::finishLoad(std::size_t index, ProviderUpdate update)
{
    std::optional<ProviderState> previous;
    std::size_t position = d->states.size();
    for (std::size_t i = 0; i < d->states.size(); ++i) {
        if (d->states[i].provider == update.provider) {
            previous = d->states[i];
            position = i;
            break;
        }
    }
    ProviderState next = ProviderMerge::merge(update, previous, d->now(), d->calendar());
    if (position < d->states.size())
        d->states[position] = std::move(next);
    else
        d->states.push_back(std::move(next));
    d->loading[index] = false;

    // One service's publication, in the order a whole refresh publishes.
    Q_EMIT statesChanged();
    d->lastUpdated = d->now();
    Q_EMIT lastUpdatedChanged();
    d->combinedPercent = ProviderMerge::combinedPercent(d->states);
    Q_EMIT combinedPercentChanged();
    Q_EMIT loadingChanged();
    if (!d->isRefreshing)
        return;
    for (const bool loading : d->loading) {
        if (loading)
            return;
    }
    d->isRefreshing = false;
    Q_EMIT isRefreshingChanged();
}

void UsageStore::setRefreshInterval(int minutes)
{
    // The old timer goes first, so there is never more than one.
    d->timer.reset();
    const std::int64_t periodMs = std::int64_t(std::max(minutes, 1)) * 60 * 1000;
    d->refreshInterval = std::chrono::milliseconds(periodMs);

    // QTimer counts in int milliseconds (24.8 days); a longer period is split into equal ticks.
    constexpr std::int64_t maximumTickMs = std::numeric_limits<int>::max();
    d->ticksPerRefresh = (periodMs + maximumTickMs - 1) / maximumTickMs;
    d->ticks = 0;

    d->timer = std::make_unique<QTimer>(this);
    d->timer->setTimerType(Qt::CoarseTimer);
    d->timer->setInterval(int(periodMs / d->ticksPerRefresh));
    d->timer->setSingleShot(false);
    QTimer *timer = d->timer.get();
    connect(timer, &QTimer::timeout, this, [this] {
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
    d->dependencies.picker->open(
        QDir::homePath(), QString::fromLatin1(HomeFolderGrant::pickerMessage), [self](std::optional<QString> folder) {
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
    if (!d->dependencies.preferences->setHomeFolderBookmark(*grant)) {
        // Not stored: the access would last only until the grant is next read, so the old state stays.
        Q_EMIT homeAccessNotSaved();
        return;
    }
    setHasHomeAccess(true);
    refresh();
}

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
}

} // namespace tokavane
