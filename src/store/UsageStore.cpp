// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageStore.h"

#include "core/LocalUsageScanner.h"
#include "store/CodexQuotaFetcher.h"
#include "store/CodexQuotaSource.h"
#include "store/HomeFolderGrant.h"
#include "store/HomeFolderPicker.h"
#include "store/Preferences.h"
#include "store/ProviderMerge.h"
#include "store/UsageSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <array>
#include <limits>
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

    /// What a load needs, copied so the background task never touches the store.
    struct LoadContext {
        std::shared_ptr<Preferences> preferences;
        std::shared_ptr<QuotaSource> quotaSource;
        std::function<Instant()> clock;
        std::function<Calendar()> calendar;
    };

    struct HistoryScan {
        std::optional<LocalUsageScanResult> result;
        bool permissionRequired = false;
    };

    HistoryScan scanHistory(Provider provider, const std::optional<QString> &home)
    {
        if (!home)
            return { std::nullopt, true };
        // Access to a stored path needs no opening or closing around the scan.
        const char *relative = provider == Provider::claude ? ".claude/projects" : ".codex/sessions";
        const std::filesystem::path root = std::filesystem::path(home->toStdString()) / relative;
        std::error_code error;
        return { LocalUsageScanner::scanResult(provider, root, error), false };
    }

    ProviderUpdate load(Provider provider, const LoadContext &context)
    {
        ProviderUpdate update;
        update.provider = provider;
        const auto home = HomeFolderGrant::resolve(context.preferences->homeFolderBookmark());
        HistoryScan scan = scanHistory(provider, home);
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

    std::array<std::optional<ProviderUpdate>, allProviders.size()> pending;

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
    if (!dependencies.quotaSource) {
        std::vector<std::string> candidates;
        if (dependencies.codexCandidates) {
            for (const QString &candidate : *dependencies.codexCandidates)
                candidates.push_back(QDir::toNativeSeparators(candidate).toStdString());
        } else {
            candidates = CodexQuotaFetcher::defaultCandidates();
        }
        dependencies.quotaSource
            = std::make_shared<CodexQuotaSource>([candidates] { return candidates; }, dependencies.codexTimeout);
    }
    d->dependencies = std::move(dependencies);

    const Instant now = d->now();
    const Calendar calendar = d->calendar();
    for (Provider provider : allProviders)
        d->states.push_back(ProviderMerge::initialState(provider, now, calendar));
    d->hasHomeAccess = HomeFolderGrant::resolve(d->dependencies.preferences->homeFolderBookmark()).has_value();
    if (d->dependencies.source)
        connect(d->dependencies.source.get(), &UsageSource::published, this, &UsageStore::publish);
}

UsageStore::~UsageStore() = default;

const std::vector<ProviderState> &UsageStore::states() const
{
    return d->states;
}

bool UsageStore::isRefreshing() const
{
    return d->isRefreshing;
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
    if (d->isRefreshing)
        return;
    d->isRefreshing = true;
    Q_EMIT isRefreshingChanged();

    d->pending = {};
    const LoadContext context{ d->dependencies.preferences, d->dependencies.quotaSource, d->dependencies.clock,
        d->dependencies.calendar };
    const QPointer<UsageStore> self(this);
    for (std::size_t i = 0; i < allProviders.size(); ++i) {
        const Provider provider = allProviders[i];
        QThreadPool::globalInstance()->start([self, provider, context, i] {
            ProviderUpdate update = load(provider, context);
            // Queued through the application object, not the store: the store may be destroyed on the main thread
            // at any moment, and posting to a destroyed object is undefined, whereas the application outlives every
            // task of the global pool (it waits for them before it goes). Whether the store is still there is asked
            // on the main thread, where it cannot vanish meanwhile.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, i, update = std::move(update)]() mutable {
                    if (self)
                        self->finishLoad(i, std::move(update));
                },
                Qt::QueuedConnection);
        });
    }
}

void UsageStore::finishLoad(std::size_t index, ProviderUpdate update)
{
    d->pending[index] = std::move(update);
    for (const auto &p : d->pending) {
        if (!p)
            return;
    }

    const Instant now = d->now();
    const Calendar calendar = d->calendar();
    std::vector<ProviderState> next;
    next.reserve(d->pending.size());
    for (const auto &p : d->pending) {
        std::optional<ProviderState> previous;
        for (const ProviderState &state : d->states) {
            if (state.provider == p->provider) {
                previous = state;
                break;
            }
        }
        next.push_back(ProviderMerge::merge(*p, previous, now, calendar));
    }
    d->pending = {};

    d->states = std::move(next);
    Q_EMIT statesChanged();
    d->lastUpdated = d->now();
    Q_EMIT lastUpdatedChanged();
    d->combinedPercent = ProviderMerge::combinedPercent(d->states);
    Q_EMIT combinedPercentChanged();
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
    d->dependencies.preferences->setHomeFolderBookmark(*grant);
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
    if (d->isRefreshing) {
        d->isRefreshing = false;
        Q_EMIT isRefreshingChanged();
    }
    setHasHomeAccess(snapshot.hasHomeAccess);
}

} // namespace tokavane
