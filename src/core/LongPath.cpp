// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LongPath.h"

#include <cerrno>
#include <climits>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    void closeKeepingErrno(int fd)
    {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }

    /// The folder holding the last component of `path`, opened in steps each shorter than PATH_MAX, relative to
    /// the step before; `leaf` is set to that last component. -1 with errno set when a step fails. Links on the way
    /// are followed, as open(2) follows them.
    int openParent(const std::string &path, std::string &leaf)
    {
        std::string_view rest(path);
        while (rest.size() > 1 && rest.back() == '/')
            rest.remove_suffix(1);
        const std::size_t slash = rest.rfind('/');
        leaf.assign(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);

        int dir = AT_FDCWD;
        if (rest.starts_with('/')) {
            dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0)
                return -1;
        }
        std::string step;
        while (true) {
            while (rest.starts_with('/'))
                rest.remove_prefix(1);
            if (rest.empty())
                break;
            // As many whole components as fit in one path the kernel takes.
            std::size_t take = rest.size();
            if (take >= PATH_MAX) {
                take = rest.rfind('/', PATH_MAX - 2);
                if (take == std::string_view::npos) {
                    if (dir != AT_FDCWD)
                        closeKeepingErrno(dir);
                    errno = ENAMETOOLONG; // one component longer than any path
                    return -1;
                }
                ++take;
            }
            step.assign(rest.substr(0, take));
            rest.remove_prefix(take);
            const int next = ::openat(dir, step.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir != AT_FDCWD)
                closeKeepingErrno(dir);
            if (next < 0)
                return -1;
            dir = next;
        }
        if (dir == AT_FDCWD)
            dir = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        return dir;
    }

} // namespace

int openLongPath(const std::string &path, int flags)
{
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0 || errno != ENAMETOOLONG)
        return fd;
    std::string leaf;
    const int dir = openParent(path, leaf);
    if (dir < 0)
        return -1;
    const int opened = ::openat(dir, leaf.c_str(), flags);
    closeKeepingErrno(dir);
    return opened;
}

int lstatLongPath(const std::string &path, struct stat &st)
{
    if (::lstat(path.c_str(), &st) == 0)
        return 0;
    if (errno != ENAMETOOLONG)
        return -1;
    std::string leaf;
    const int dir = openParent(path, leaf);
    if (dir < 0)
        return -1;
    const int result = ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    closeKeepingErrno(dir);
    return result;
}

} // namespace tokavane
