// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/LogFolderWatcher.h"

#include "store/BackgroundLoads.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

namespace tokavane
{

namespace
{

    constexpr std::uint32_t folderEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
        | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    /// On the nearest folder above a root that does not exist yet: only what comes into it. Added to a folder
    /// watch's events rather than in their place (folderEvents holds these too), so the two can share a folder.
    constexpr std::uint32_t awaitEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;

    bool isLogName(std::string_view name)
    {
        const auto endsWith = [name](std::string_view end) {
            return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
        };
        return endsWith(".jsonl") || endsWith(".jsonl.zst");
    }

    /// A root that does not exist yet, and the nearest folder above it that does: the tool creates the root
    /// (or a folder on the way to it) in there the first time it runs.
    struct AwaitedRoot {
        std::filesystem::path root;
        std::filesystem::path existingParent;
    };

    struct FolderList {
        std::vector<std::filesystem::path> folders;
        std::vector<AwaitedRoot> missingRoots; ///< roots that were not folders
        bool whole = true; ///< every folder found is in `folders`, none was left out for the limit or an error
    };

    /// The nearest folder above `root` that exists (the file system's root at worst).
    std::filesystem::path existingParent(const std::filesystem::path &root)
    {
        std::filesystem::path folder = root.parent_path();
        std::error_code error;
        while (folder.has_relative_path() && !std::filesystem::is_directory(folder, error))
            folder = folder.parent_path();
        return folder;
    }

    /// Whether `name`, come into `folder`, is the root or a folder on the way to it.
    bool leadsTo(const std::filesystem::path &folder, std::string_view name, const std::filesystem::path &root)
    {
        const std::filesystem::path step = folder / name;
        return std::mismatch(step.begin(), step.end(), root.begin(), root.end()).first == step.end();
    }

    /// The folders below `roots` (the roots included), most recently changed first, at most `limit`.
    FolderList listFolders(const std::vector<std::filesystem::path> &roots, std::size_t limit)
    {
        FolderList list;
        struct Folder {
            std::filesystem::path path;
            std::filesystem::file_time_type modified;
        };
        std::vector<Folder> folders;
        for (const std::filesystem::path &root : roots) {
            std::error_code error;
            if (!std::filesystem::is_directory(root, error)) {
                list.missingRoots.push_back({ root, existingParent(root) });
                continue;
            }
            folders.push_back({ root, std::filesystem::last_write_time(root, error) });
            std::filesystem::recursive_directory_iterator it(
                root, std::filesystem::directory_options::skip_permission_denied, error);
            for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
                // Watched only when listed (a folder skipped for permission is unreadable to the index as well).
                std::error_code entryError;
                if (!it->is_directory(entryError) || it->is_symlink(entryError))
                    continue;
                folders.push_back({ it->path(), it->last_write_time(entryError) });
            }
            if (error)
                list.whole = false;
        }
        // Roots first (they are where new sessions appear), then the folders written to most lately.
        const auto isRoot
            = [&roots](const Folder &f) { return std::find(roots.begin(), roots.end(), f.path) != roots.end(); };
        std::stable_sort(folders.begin(), folders.end(), [&](const Folder &a, const Folder &b) {
            if (isRoot(a) != isRoot(b))
                return isRoot(a);
            return a.modified > b.modified;
        });
        list.whole = list.whole && folders.size() <= limit;
        for (std::size_t i = 0; i < folders.size() && list.folders.size() < limit; ++i)
            list.folders.push_back(std::move(folders[i].path));
        return list;
    }

} // namespace

struct LogFolderWatcher::Shared {
    int fd = -1;
    std::mutex mutex;
    struct Watch {
        Provider provider;
        std::filesystem::path folder;
    };
    /// Watch descriptor → the service and folder it watches.
    std::map<int, Watch> watches;
    struct Await {
        Provider provider;
        AwaitedRoot awaited;
    };
    /// Watch descriptor → the roots not there yet whose nearest existing folder it watches. A descriptor may be in
    /// both maps (inotify gives a folder one descriptor however often it is watched).
    std::multimap<int, Await> awaits;
    /// Per service: every folder below its roots is watched, by the listing now in place.
    std::array<bool, 2> whole{};
    /// Per service: something may have changed that is not in `changedPaths` (a listing was made, events lost).
    std::array<bool, 2> lost{ true, true };
    /// Per service: the logs and folders changed since takeChanges(), and the roots missing at the last listing.
    std::array<std::set<std::filesystem::path>, 2> changedPaths;
    std::array<std::vector<std::filesystem::path>, 2> missingRoots;
    std::array<std::vector<std::filesystem::path>, 2> roots;
    /// Bumped by each watch() of a service, so an older listing that finishes late changes nothing.
    std::array<std::uint64_t, 2> generation{};

    ~Shared()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

LogFolderWatcher::LogFolderWatcher(std::chrono::milliseconds gather, QObject *parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_quiet(std::make_unique<QTimer>())
{
    m_quiet->setSingleShot(true);
    m_quiet->setInterval(int(gather.count()));
    connect(m_quiet.get(), &QTimer::timeout, this, [this] {
        for (const Provider provider : allProviders) {
            auto &dirty = m_dirty[std::size_t(provider)];
            if (dirty) {
                dirty = false;
                Q_EMIT changed(provider);
            }
        }
    });
    m_shared->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_shared->fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_shared->fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LogFolderWatcher::readEvents);
}

LogFolderWatcher::~LogFolderWatcher() = default;

bool LogFolderWatcher::isAvailable() const
{
    return m_shared->fd >= 0;
}

void LogFolderWatcher::watch(Provider provider, const std::vector<std::filesystem::path> &roots)
{
    if (!isAvailable() || m_roots[std::size_t(provider)] == roots)
        return;
    m_roots[std::size_t(provider)] = roots;
    relist(provider);
}

void LogFolderWatcher::relist(Provider provider)
{
    const std::size_t slot = std::size_t(provider);
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(m_shared->mutex);
        generation = ++m_shared->generation[slot];
        m_shared->whole[slot] = false;
        m_shared->lost[slot] = true;
    }
    const QPointer<LogFolderWatcher> self(this);
    BackgroundLoads::start([shared = m_shared, roots = m_roots[slot], provider, slot, generation, self] {
        FolderList list = listFolders(roots, maximumFolders);
        std::vector<std::pair<int, std::filesystem::path>> added;
        bool whole = list.whole;
        for (std::filesystem::path &folder : list.folders) {
            const int wd = ::inotify_add_watch(shared->fd, folder.c_str(), folderEvents);
            if (wd >= 0) {
                added.emplace_back(wd, std::move(folder));
            } else {
                whole = false;
                if (errno == ENOSPC)
                    break; // the kernel's limit: the timer covers the rest
            }
        }
        std::vector<std::pair<int, AwaitedRoot>> awaited;
        for (const AwaitedRoot &missing : list.missingRoots) {
            const int wd = ::inotify_add_watch(shared->fd, missing.existingParent.c_str(), awaitEvents);
            if (wd >= 0)
                awaited.emplace_back(wd, missing);
        }
        const auto isAdded = [&added, &awaited](int wd) {
            const auto sameWatch = [wd](const auto &a) { return a.first == wd; };
            return std::any_of(added.begin(), added.end(), sameWatch)
                || std::any_of(awaited.begin(), awaited.end(), sameWatch);
        };
        int count = 0;
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->generation[slot] != generation)
                return; // a later watch() of this service lists again
            // inotify gives a folder watched twice the same descriptor: keep those, drop the rest, and remove
            // a descriptor from the kernel only when nothing else here still uses it.
            std::set<int> dropped;
            for (auto it = shared->watches.begin(); it != shared->watches.end();) {
                if (it->second.provider == provider && !isAdded(it->first)) {
                    dropped.insert(it->first);
                    it = shared->watches.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto it = shared->awaits.begin(); it != shared->awaits.end();) {
                if (it->second.provider == provider) {
                    if (!isAdded(it->first))
                        dropped.insert(it->first);
                    it = shared->awaits.erase(it);
                } else {
                    ++it;
                }
            }
            for (auto &[wd, folder] : added)
                shared->watches[wd] = Shared::Watch{ provider, std::move(folder) };
            for (auto &[wd, missing] : awaited)
                shared->awaits.emplace(wd, Shared::Await{ provider, std::move(missing) });
            for (const int wd : dropped) {
                if (!shared->watches.contains(wd) && !shared->awaits.contains(wd))
                    ::inotify_rm_watch(shared->fd, wd);
            }
            count = int(added.size());
            shared->whole[slot] = whole;
            // What was written while the folders were listed was not seen.
            shared->lost[slot] = true;
            shared->roots[slot] = roots;
            shared->missingRoots[slot].clear();
            for (AwaitedRoot &missing : list.missingRoots)
                shared->missingRoots[slot].push_back(std::move(missing.root));
        }
        // The watcher lives on the main thread; ask there whether it still does.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, provider, count] {
                if (self)
                    Q_EMIT self->watching(provider, count);
            },
            Qt::QueuedConnection);
    });
}

void LogFolderWatcher::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    std::array<bool, 2> relistNeeded{};
    for (;;) {
        const ssize_t got = ::read(m_shared->fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        const std::lock_guard lock(m_shared->mutex);
        for (ssize_t offset = 0; offset < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                m_dirty = { true, true };
                m_shared->lost = { true, true };
                continue;
            }
            const std::string_view name = event->len ? std::string_view(event->name) : std::string_view();
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
                // A root that was missing, or a folder on the way to it, came into being: watch what is there now.
                const auto [from, to] = m_shared->awaits.equal_range(event->wd);
                for (auto await = from; await != to; ++await) {
                    if (leadsTo(await->second.awaited.existingParent, name, await->second.awaited.root)) {
                        relistNeeded[std::size_t(await->second.provider)] = true;
                        m_dirty[std::size_t(await->second.provider)] = true;
                    }
                }
            }
            const auto it = m_shared->watches.find(event->wd);
            if (it == m_shared->watches.end())
                continue;
            const std::size_t slot = std::size_t(it->second.provider);
            bool seen = true;
            if (event->mask & IN_ISDIR) {
                // A new folder (a new day of Codex sessions, a new project) is watched too.
                if (event->mask & (IN_CREATE | IN_MOVED_TO))
                    relistNeeded[slot] = true;
                m_dirty[slot] = true;
            } else if (isLogName(name)) {
                m_dirty[slot] = true;
            } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                relistNeeded[slot] = true;
                m_dirty[slot] = true;
            } else {
                seen = false;
            }
            // The index looks at this path only (a folder with everything below it).
            if (seen) {
                std::set<std::filesystem::path> &paths = m_shared->changedPaths[slot];
                paths.insert(name.empty() ? it->second.folder : it->second.folder / name);
                if (paths.size() > 4096) {
                    paths.clear();
                    m_shared->lost[slot] = true;
                }
            }
        }
    }
    for (const Provider provider : allProviders) {
        if (relistNeeded[std::size_t(provider)])
            relist(provider);
    }
    // The first write of a burst starts the wait; later ones join it, so steady writing still shows every moment.
    if ((m_dirty[0] || m_dirty[1]) && !m_quiet->isActive())
        m_quiet->start();
}

std::optional<LogChanges> LogFolderWatcher::takeChanges(Provider provider)
{
    if (!isAvailable())
        return std::nullopt;
    // Events already queued count for this read.
    readEvents();
    const std::size_t slot = std::size_t(provider);
    const std::lock_guard lock(m_shared->mutex);
    std::set<std::filesystem::path> paths = std::exchange(m_shared->changedPaths[slot], {});
    if (!m_shared->whole[slot] || m_shared->lost[slot]) {
        // Once the listing is in place, the read that looks at everything makes the list whole again.
        if (m_shared->whole[slot])
            m_shared->lost[slot] = false;
        return std::nullopt;
    }
    LogChanges changes;
    changes.roots = m_shared->roots[slot];
    changes.paths.assign(paths.begin(), paths.end());
    changes.paths.insert(changes.paths.end(), m_shared->missingRoots[slot].begin(), m_shared->missingRoots[slot].end());
    return changes;
}

} // namespace tokavane
