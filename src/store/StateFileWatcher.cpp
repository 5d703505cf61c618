// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/StateFileWatcher.h"

#include <QFileSystemWatcher>
#include <QTimer>

#include <system_error>

namespace tokavane
{

namespace
{

    /// The file's folder when it exists, else the nearest folder above it that does; empty when none does.
    std::filesystem::path nearestFolder(const std::filesystem::path &file)
    {
        std::filesystem::path folder = file.parent_path();
        std::error_code error;
        while (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
            if (!folder.has_relative_path())
                return {};
            folder = folder.parent_path();
        }
        return folder;
    }

} // namespace

StateFileWatcher::StateFileWatcher(std::filesystem::path file, std::chrono::milliseconds gather, QObject *parent)
    : QObject(parent)
    , m_file(std::move(file))
    , m_watcher(std::make_unique<QFileSystemWatcher>())
    , m_gather(std::make_unique<QTimer>())
{
    m_gather->setSingleShot(true);
    m_gather->setInterval(int(gather.count()));
    connect(m_gather.get(), &QTimer::timeout, this, &StateFileWatcher::changed);
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] {
        // A folder on the way to the file may have appeared, or the watched one gone: watch the nearest again.
        rewatch();
        if (!m_gather->isActive())
            m_gather->start();
    });
    rewatch();
}

StateFileWatcher::~StateFileWatcher() = default;

QString StateFileWatcher::watchedFolder() const
{
    const QStringList folders = m_watcher->directories();
    return folders.isEmpty() ? QString() : folders.first();
}

void StateFileWatcher::rewatch()
{
    const std::filesystem::path folder = nearestFolder(m_file);
    const QString wanted = folder.empty() ? QString() : QString::fromStdString(folder.native());
    const QStringList watched = m_watcher->directories();
    if (watched.size() == 1 && watched.first() == wanted)
        return;
    if (!watched.isEmpty())
        m_watcher->removePaths(watched);
    // A folder that cannot be watched (no inotify left) leaves the file to the refresh timer.
    if (!wanted.isEmpty())
        m_watcher->addPath(wanted);
}

} // namespace tokavane
