// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LogFileList.h"

#include "core/LongPath.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

#include <cerrno>
#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tokavane
{

namespace
{

    constexpr std::size_t maxFiles = 256;

    // Carries the modification time beside the path, so ranking needs no second stat of the file.
    struct Candidate {
        std::int64_t modifiedNs = 0;
        std::string path;
    };

    // Looks only at what follows the last dot, and case counts: "a.jsonl" passes, while "a.JSONL",
    // "jsonl" and "a.jsonl.zst" (whose extension is "zst") do not.
    bool hasJsonlExtension(std::string_view name)
    {
        const std::size_t dot = name.rfind('.');
        return dot != std::string_view::npos && name.substr(dot + 1) == "jsonl";
    }

    std::int64_t modificationNs(const struct stat &st)
    {
        // The seconds are widened before the multiplication, so it runs in 64 bits whatever the
        // width of time_t; 2 s and 5 ns give 2'000'000'005.
        return std::int64_t{ st.st_mtim.tv_sec } * 1'000'000'000 + st.st_mtim.tv_nsec;
    }

} // namespace

LogFileList jsonlFiles(const std::filesystem::path &root)
{
    LogFileList result;
    std::vector<Candidate> candidates;
    // Directories already entered, by device and inode: a bind mount of a parent into its own tree cannot make
    // the walk go round for ever. Symbolic links are never followed, so they cannot either.
    std::set<std::pair<dev_t, ino_t>> entered;
    // An explicit stack instead of recursion: a deep tree costs heap memory, not call stack, and
    // only one folder is open at a time.
    std::vector<std::string> pending{ root.native() };
    bool isRoot = true;

    while (!pending.empty()) {
        std::string dirPath = std::move(pending.back());
        pending.pop_back();
        // The root may be reached through a link (a home folder kept elsewhere); nothing below it is.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
        isRoot = false;
        const int fd = openLongPath(dirPath, flags);
        if (fd < 0)
            continue;
        struct stat dirStat {
        };
        // The identity is taken from the open descriptor, so it belongs to the very folder that
        // will be read, even if the path has been replaced since. Until fdopendir() succeeds the
        // descriptor must be closed by hand.
        if (::fstat(fd, &dirStat) != 0 || !entered.emplace(dirStat.st_dev, dirStat.st_ino).second) {
            ::close(fd);
            continue;
        }
        // On success the stream owns the descriptor, and closedir() closes both.
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        // Added once per folder so that names can simply be appended; a root of "/" keeps its
        // single slash.
        if (dirPath.empty() || dirPath.back() != '/')
            dirPath.push_back('/');
        while (const dirent *entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name.empty() || name.front() == '.')
                continue; // hidden, and "." and ".."
            unsigned char type = entry->d_type;
            if (type == DT_LNK || (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN))
                continue;
            // Rejects other files by name alone, which saves a stat for each of them.
            if (type == DT_REG && !hasJsonlExtension(name))
                continue;
            if (type == DT_DIR) {
                pending.push_back(dirPath + std::string(name));
                continue;
            }
            struct stat st {
            };
            // Some file systems report DT_UNKNOWN, so the type is settled here. The lookup is
            // relative to the open folder, which keeps it independent of the length of the full
            // path. With AT_SYMLINK_NOFOLLOW a link shows up as a link and matches neither branch
            // below.
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(dirPath + std::string(name));
            else if (S_ISREG(st.st_mode) && hasJsonlExtension(name))
                candidates.push_back(Candidate{ modificationNs(st), dirPath + std::string(name) });
        }
        ::closedir(dir);
    }

    // The path breaks ties, so the order, and which files make the cut, do not depend on the order
    // readdir() returns them in.
    const auto latestFirst = [](const Candidate &a, const Candidate &b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs > b.modifiedNs : a.path < b.path;
    };
    const std::size_t count = std::min(candidates.size(), maxFiles);
    // Only the part that is kept gets sorted: of 1000 candidates, the latest 256 are put in order
    // and the rest stay unordered behind them.
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(count), candidates.end(), latestFirst);
    result.isPartial = candidates.size() > maxFiles;
    result.paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        result.paths.push_back(std::move(candidates[i].path));
    return result;
}

std::vector<LogFileInfo> listLogFiles(
    const std::vector<std::filesystem::path> &roots, bool withCompressed, std::size_t &unreadableFolders)
{
    unreadableFolders = 0;
    std::vector<LogFileInfo> files;
    // Shared by all roots: with "/a" and "/a/b" as roots, "b" is walked once, whichever comes
    // first.
    std::set<std::pair<dev_t, ino_t>> entered;
    // Catches hard links, which are separate names for one inode; the first path reached is the
    // one listed.
    std::set<std::pair<dev_t, ino_t>> seenFiles;
    std::vector<std::string> pending;
    std::string path;
    for (const std::filesystem::path &root : roots) {
        pending.assign(1, root.native());
        // Set again for each root, since each may itself be a link.
        bool isRoot = true;
        while (!pending.empty()) {
            std::string dirPath = std::move(pending.back());
            pending.pop_back();
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
            const bool wasRoot = isRoot;
            isRoot = false;
            const int fd = openLongPath(dirPath, flags);
            // Relies on errno as openLongPath() left it, so no other call may come in between. A
            // missing root is not counted, nor is a folder that vanished after it was listed;
            // EACCES counts for both.
            if (fd < 0) {
                // A root that is not there, or is no folder, holds no logs; a folder that refuses to be listed hides
                // some.
                if (errno == EACCES || errno == EPERM || errno == EIO || (!wasRoot && errno != ENOENT))
                    ++unreadableFolders;
                continue;
            }
            struct stat dirStat {
            };
            if (::fstat(fd, &dirStat) != 0 || !entered.emplace(dirStat.st_dev, dirStat.st_ino).second) {
                ::close(fd);
                continue;
            }
            DIR *dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                ++unreadableFolders;
                continue;
            }
            if (dirPath.empty() || dirPath.back() != '/')
                dirPath.push_back('/');
            while (const dirent *entry = ::readdir(dir)) {
                const std::string_view name(entry->d_name);
                if (name.empty() || name.front() == '.')
                    continue;
                const unsigned char type = entry->d_type;
                if (type == DT_LNK || (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN))
                    continue;
                const bool plain = hasJsonlExtension(name);
                // At most one of the two flags is set, so `compressed` alone tells the kinds apart
                // in the result.
                const bool compressed = withCompressed && !plain && name.ends_with(".jsonl.zst");
                if (type == DT_REG && !plain && !compressed)
                    continue;
                // Assigning into one string declared outside the loops reuses its memory from
                // entry to entry.
                path.assign(dirPath);
                path.append(name);
                if (type == DT_DIR) {
                    pending.push_back(path);
                    continue;
                }
                struct stat st {
                };
                if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                // The inode is recorded last, after the type and name have passed, so a hard link
                // with an unrelated name cannot hide a log file met later.
                if (S_ISDIR(st.st_mode)) {
                    pending.push_back(path);
                } else if (S_ISREG(st.st_mode) && (plain || compressed)
                    && seenFiles.emplace(st.st_dev, st.st_ino).second) {
                    files.push_back(LogFileInfo{ path, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                        std::int64_t(st.st_size), modificationNs(st), compressed });
                }
            }
            ::closedir(dir);
        }
    }
    return files;
}

} // namespace tokavane
