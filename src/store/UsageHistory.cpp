// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/UsageHistory.h"

#include "core/LocalUsageScanner.h"
#include "core/ReturnFreedMemory.h"
#include "core/UsageIndex.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <set>
#include <thread>

#ifdef __GLIBC__
#endif

namespace tokavane
{

namespace
{

    /// The bounded scan of every root, merged in time order.
    HistoryRead boundedScan(
        Provider provider, const std::vector<std::filesystem::path> &roots, const std::optional<Instant> &now)
    {
        HistoryRead read;
        std::error_code error;
        std::optional<LocalUsageScanResult> result = LocalUsageScanner::scanRoots(provider, roots, error);
        std::vector<UsageSample> samples;
        if (!result) {
            read.isPartial = true;
        } else {
            read.isPartial = result->isPartial;
            read.unreadableFiles = result->unreadableFiles;
            samples = std::move(result->samples);
        }
        const Instant latest = samples.empty() ? distantPast : samples.back().timestamp;
        read.aggregates = std::make_shared<const UsageAggregates>(
            UsageAggregates::fromSamples(provider, samples, UsageAggregates::recentStart(now.value_or(latest))));
        return read;
    }

    QString savingFailure(const std::error_code &error)
    {
        return QCoreApplication::translate("tokavane::UsageHistory", "history index not saved: %1")
            .arg(QString::fromStdString(error.message()));
    }

} // namespace

struct UsageHistory::Private {
    std::filesystem::path file;
    std::atomic<bool> cancelled{ false };
    std::atomic<bool> complete{ false };

    /// Guards `index` being made and saved; updates of one service hold that service's lock as well.
    std::mutex indexMutex;
    std::optional<UsageIndex> index;
    std::array<std::mutex, 2> providerMutex;
    /// Set while saves fail: the reads say why.
    std::optional<QString> saveFailure;
    /// A save appended to the journal in this run: the whole file is written once more at the end.
    bool saved = false;

    /// What changed since the last index read of a service began, per a folder watch; nothing: the next index read
    /// looks at every log.
    struct Pending {
        std::vector<std::filesystem::path> roots;
        std::set<std::filesystem::path> paths;
    };
    std::mutex changesMutex;
    std::array<std::optional<Pending>, 2> pending;
    /// When the last index read that looked at every log began, per service.
    std::array<std::optional<std::chrono::steady_clock::time_point>, 2> lastFullRead;

    /// The index, opened on first use (opening reads the disk). Call with indexMutex held.
    UsageIndex &openIndex()
    {
        if (!index) {
            index = file.empty() ? UsageIndex() : UsageIndex::open(file);
            // A history saved by an earlier run is complete but for what changed since, which reads add.
            if (index->loadStatus() == UsageIndex::LoadStatus::loaded
                || index->loadStatus() == UsageIndex::LoadStatus::converted)
                complete = true;
        }
        return *index;
    }

    /// Saves the index; false (and `saveFailure` says why) when it cannot be written. Call with indexMutex held.
    bool save()
    {
        if (file.empty())
            return true;
        std::error_code error;
        saved = true;
        if (index->save(error)) {
            saveFailure.reset();
            return true;
        }
        saveFailure = savingFailure(error);
        return false;
    }

    /// Keeps what a read found: saves it when something was read, or when the last save failed (the disk may have
    /// room again; an idle refresh otherwise writes nothing). Why it cannot be saved, if it cannot.
    std::optional<QString> keep(bool somethingRead)
    {
        const std::lock_guard lock(indexMutex);
        if ((somethingRead || saveFailure) && !save())
            return saveFailure;
        return std::nullopt;
    }

    UsageIndexResult update(Provider provider, const std::vector<std::filesystem::path> &roots,
        const std::function<void(const UsageIndexProgress &)> &progress = {},
        const std::vector<std::filesystem::path> *changed = nullptr, std::optional<Instant> now = std::nullopt)
    {
        UsageIndex *target = nullptr;
        {
            const std::lock_guard lock(indexMutex);
            target = &openIndex();
        }
        UsageIndexOptions options;
        options.progress = progress;
        options.cancel = &cancelled;
        options.changed = changed;
        options.now = now;
        // The store needs the aggregates only: the records stay in the index.
        options.samples = false;
        return target->update(provider, roots, options);
    }
};

UsageHistory::UsageHistory(std::filesystem::path indexFile)
    : d(std::make_unique<Private>())
{
    d->file = std::move(indexFile);
}

UsageHistory::~UsageHistory()
{
    const std::lock_guard lock(d->indexMutex);
    if (d->index && d->saved && !d->file.empty() && !d->saveFailure) {
        std::error_code error;
        d->index->save(error, UsageIndex::SaveMode::whole);
    }
}

bool UsageHistory::forEachRecord(Provider provider,
    const std::function<void(const std::string &log, std::uint64_t key, const UsageSample &sample)> &each)
{
    UsageIndex *index = nullptr;
    {
        const std::lock_guard lock(d->indexMutex);
        d->openIndex();
        if (!d->complete)
            return false;
        index = &*d->index;
    }
    const std::lock_guard providerLock(d->providerMutex[std::size_t(provider)]);
    index->forEachRecord(provider, each);
    return true;
}

bool UsageHistory::isComplete() const
{
    return d->complete;
}

void UsageHistory::noteChanges(Provider provider, std::optional<LogChanges> changes)
{
    // Beyond this many paths, looking at every log costs no more.
    constexpr std::size_t mostPaths = 4096;
    const std::lock_guard lock(d->changesMutex);
    std::optional<Private::Pending> &pending = d->pending[std::size_t(provider)];
    if (!pending)
        return;
    if (!changes || changes->roots != pending->roots || pending->paths.size() + changes->paths.size() > mostPaths) {
        pending.reset();
        return;
    }
    pending->paths.insert(changes->paths.begin(), changes->paths.end());
}

HistoryRead UsageHistory::read(
    Provider provider, const std::vector<std::filesystem::path> &roots, bool watched, std::optional<Instant> now)
{
    const std::size_t slot = std::size_t(provider);
    bool useIndex = false;
    {
        const std::lock_guard lock(d->indexMutex);
        d->openIndex();
        useIndex = d->complete;
    }
    if (!useIndex) {
        // The newest logs only, and each Claude request counted once per file rather than once in all: whatever it
        // finds, not the whole history.
        HistoryRead read = boundedScan(provider, roots, now);
        read.isPartial = true;
        return read;
    }
    // Only now wait for another update of this service (a first build, say), which the bounded scan need not.
    const std::lock_guard providerLock(d->providerMutex[slot]);
    // With a watch, only what changed since the last read began; every log at the first read, after the watch
    // could not say, and at least once an hour in case it missed something all the same.
    constexpr std::chrono::hours fullReadEvery{ 1 };
    const auto startedAt = std::chrono::steady_clock::now();
    std::optional<std::vector<std::filesystem::path>> changed;
    {
        const std::lock_guard lock(d->changesMutex);
        std::optional<Private::Pending> &pending = d->pending[slot];
        const std::optional<std::chrono::steady_clock::time_point> &lastFull = d->lastFullRead[slot];
        if (watched && pending && pending->roots == roots && lastFull && startedAt - *lastFull < fullReadEvery)
            changed.emplace(pending->paths.begin(), pending->paths.end());
        // Changes noted from now on are for the next read.
        if (watched)
            pending = Private::Pending{ roots, {} };
        else
            pending.reset();
    }
    UsageIndexResult result = d->update(provider, roots, {}, changed ? &*changed : nullptr, now);
    {
        const std::lock_guard lock(d->changesMutex);
        // A file left unread (cancelled, or unreadable) is looked for again by the next read.
        if (result.cancelled || result.isPartial)
            d->pending[slot].reset();
        else if (!changed)
            d->lastFullRead[slot] = startedAt;
    }
    HistoryRead read;
    // Saved or not, what the index holds counts: a cache that cannot be written costs no figures.
    read.notSaved = d->keep(result.filesRead > 0);
    read.aggregates = result.aggregates;
    read.isPartial = result.isPartial;
    read.unreadableFiles = result.unreadableFiles;
    read.largeWindowFiles = result.largeWindowFiles;
    return read;
}

bool UsageHistory::build(
    const std::array<std::vector<std::filesystem::path>, 2> &roots, const std::function<void(int)> &progress)
{
    {
        const std::lock_guard lock(d->indexMutex);
        d->openIndex();
        if (d->complete)
            return true;
    }
    // Both services at once, each reporting the bytes it has to read; the percentage is over their sum.
    std::mutex progressMutex;
    std::array<UsageIndexProgress, 2> seen{};
    int lastPercent = -1;
    const auto report = [&](std::size_t slot, const UsageIndexProgress &p) {
        const std::lock_guard lock(progressMutex);
        seen[slot] = p;
        const std::uint64_t total = seen[0].bytesTotal + seen[1].bytesTotal;
        const std::uint64_t done = seen[0].bytesDone + seen[1].bytesDone;
        const int percent = total == 0 ? 0 : int(std::min<std::uint64_t>(99, done * 100 / total));
        if (percent != lastPercent && progress) {
            lastPercent = percent;
            progress(percent);
        }
    };
    std::array<bool, 2> finished{};
    const auto run = [&](std::size_t slot) {
        const Provider provider = allProviders[slot];
        const std::lock_guard providerLock(d->providerMutex[slot]);
        const UsageIndexResult result
            = d->update(provider, roots[slot], [&](const UsageIndexProgress &p) { report(slot, p); });
        finished[slot] = !result.cancelled;
    };
    std::thread other([&] { run(1); });
    run(0);
    other.join();
    if (!finished[0] || !finished[1] || d->cancelled)
        return false;

    const std::lock_guard lock(d->indexMutex);
    d->save();
    d->complete = true;
    // The build's threads left their heaps with what reading every log took; the process lives on with the
    // aggregates only, so that goes back to the system.
    returnFreedMemory();
    if (progress)
        progress(100);
    return true;
}

void UsageHistory::forget()
{
    const std::lock_guard claude(d->providerMutex[0]);
    const std::lock_guard codex(d->providerMutex[1]);
    const std::lock_guard lock(d->indexMutex);
    d->openIndex().forget();
    d->save();
}

void UsageHistory::cancel()
{
    d->cancelled = true;
}

} // namespace tokavane
