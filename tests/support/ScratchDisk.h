// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A small tmpfs of the test's own, to make a folder full or read-only for real. Mounting needs a private mount
// namespace: call ScratchDisk::enterPrivateMounts() first thing in main(), while the process has one thread.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace tokavane::test
{

class ScratchDisk
{
public:
    /// Moves the process into mount (and, unless it is root, user) namespaces of its own, so that its mounts are
    /// invisible to the machine and vanish with it. False when the system allows neither.
    static bool enterPrivateMounts()
    {
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        bool entered = ::unshare(CLONE_NEWNS) == 0;
        if (!entered && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            entered = writeFile("/proc/self/setgroups", "deny")
                && writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
                && writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        // Nothing mounted here may propagate back to the machine's namespace.
        s_available
            = entered && (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 || rootIsNoMountOfOurs());
        return s_available;
    }
    static bool available() { return s_available; }

    /// A fresh tmpfs of `kib` KiB at a new folder below the system's temporary folder.
    explicit ScratchDisk(int kib = 64)
    {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/tokavane-disk-XXXXXX";
        if (!s_available || !::mkdtemp(pattern.data()))
            return;
        m_path = QFile::decodeName(pattern);
        const std::string options = "size=" + std::to_string(kib) + "k,mode=0755";
        m_mounted = ::mount("tmpfs", pattern.constData(), "tmpfs", 0, options.c_str()) == 0;
        if (m_mounted && ::mount("none", pattern.constData(), nullptr, MS_PRIVATE, nullptr) != 0) {
            ::umount2(pattern.constData(), MNT_DETACH);
            m_mounted = false;
        }
    }
    ~ScratchDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
        if (!m_path.isEmpty())
            QDir(m_path).removeRecursively();
    }
    ScratchDisk(const ScratchDisk &) = delete;
    ScratchDisk &operator=(const ScratchDisk &) = delete;

    bool isMounted() const { return m_mounted; }
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return m_path + u'/' + name; }

    /// Takes every free byte with one file.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(filePath(QStringLiteral(".filler"))).constData(),
            O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) { }
        const bool full = errno == ENOSPC;
        // Whatever the page size, not one byte more fits.
        while (::write(fd, block, 1) > 0) { }
        ::close(fd);
        return full;
    }
    /// Gives the space taken by fill() back.
    bool release() { return QFile::remove(filePath(QStringLiteral(".filler"))); }

    bool setReadOnly(bool readOnly)
    {
        return ::mount(nullptr, QFile::encodeName(m_path).constData(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0),
                   nullptr)
            == 0;
    }

private:
    /// In a chroot whose root is a plain folder the root is no mount point and cannot be made private. The mounts
    /// the process can see are then only those made inside the chroot; the scratch disk's own mount is made private
    /// as soon as it exists and detached when it goes.
    static bool rootIsNoMountOfOurs()
    {
        if (errno != EINVAL)
            return false;
        QFile mounts(QStringLiteral("/proc/self/mountinfo"));
        if (!mounts.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() > 4 && fields.at(4) == "/")
                return false;
        }
        return true;
    }

    static bool writeFile(const char *path, const std::string &text)
    {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        ::close(fd);
        return ok;
    }

    static inline bool s_available = false;
    QString m_path;
    bool m_mounted = false;
};

} // namespace tokavane::test
