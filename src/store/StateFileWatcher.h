// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>

class QFileSystemWatcher;
class QTimer;

namespace tokavane
{

/// Tells, shortly after it happened, that a small file written by another program (replaced whole, by a rename)
/// may have changed. Watches the file's folder rather than the file, so a replacement is seen; while the folder is
/// not there yet, the nearest folder above it that exists is watched until it appears. Main thread.
class StateFileWatcher : public QObject
{
    Q_OBJECT
public:
    /// changed() comes `gather` after the first change of a burst.
    StateFileWatcher(std::filesystem::path file, std::chrono::milliseconds gather, QObject *parent = nullptr);
    ~StateFileWatcher() override;

    /// The folder watched now (the file's own, or the nearest one above it that exists); empty when none could be.
    QString watchedFolder() const;

Q_SIGNALS:
    /// The file may have been written, replaced or removed.
    void changed();

private:
    void rewatch();

    std::filesystem::path m_file;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::unique_ptr<QTimer> m_gather;
};

} // namespace tokavane
