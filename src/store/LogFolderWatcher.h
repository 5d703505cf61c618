// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Provider.h"
#include "store/UsageHistory.h"

#include <QObject>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace tokavane
{

/// Tells, shortly after a tool wrote to one of its logs, which service's logs changed. Watches the folders below
/// the log roots with inotify (one watch per folder, the most recently changed first, within a cap well inside the
/// kernel's per-user limit); folders are listed off the main thread, which only reads the events. A root that is
/// not there yet (a tool never run on this machine) is waited for in the nearest folder above it that exists. Where
/// inotify is unavailable or its watches run out, the folders it could not watch are left to the refresh timer.
class LogFolderWatcher : public QObject
{
    Q_OBJECT
public:
    /// Folders watched per service at most.
    static constexpr std::size_t maximumFolders = 1024;

    /// changed() comes `gather` after the first write of a burst, for every write made meanwhile.
    explicit LogFolderWatcher(
        std::chrono::milliseconds gather = std::chrono::milliseconds(400), QObject *parent = nullptr);
    ~LogFolderWatcher() override;

    /// Whether inotify could be used at all.
    bool isAvailable() const;

    /// Watches the folders below `roots` for `provider`, in place of what was watched for it before. Returns at
    /// once; the folders are listed on a thread of their own.
    void watch(Provider provider, const std::vector<std::filesystem::path> &roots);

    /// The logs and folders of `provider` written, created, moved or deleted since the last call for it, so a
    /// refresh need look at nothing else. Nothing when that list may be short of something: not every folder is
    /// watched (yet: a listing runs, a new folder is being added; or the watches ran out), or events were lost
    /// (the kernel's queue overflowed). Either way the list starts afresh. Roots that did not exist when the
    /// folders were listed are always in it (a look at a missing folder costs a stat); the nearest folder above
    /// each is watched, so that once one appears its folders are listed and watched like the others.
    std::optional<LogChanges> takeChanges(Provider provider);

Q_SIGNALS:
    /// A log of `provider` was written, created, moved or deleted (a moment ago, see the constructor).
    void changed(tokavane::Provider provider);
    /// The folders for `provider` are being watched (for tests: writes from now on are seen).
    void watching(tokavane::Provider provider, int folders);

private:
    void readEvents();
    void relist(Provider provider);

    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<QTimer> m_quiet;
    std::array<bool, 2> m_dirty{};
    std::array<std::vector<std::filesystem::path>, 2> m_roots;
};

} // namespace tokavane
