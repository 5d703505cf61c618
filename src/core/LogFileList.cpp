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

    std::int64_t changeNs(const struct stat &st)
    {
        return std::int64_t{ st.st_ctim.tv_sec } * 1'000'000'000 + st.st_ctim.tv_nsec;
    }

    std::int64_t modificationNs(const struct stat &st)
    {
        // The seconds are widened before the multiplication, so it runs in 64 bits whatever the
        // width of time_t; 2 s and 5 ns give 2'000'000'005.
        return std::int64_t{ st.st_mtim.tv_sec } * 1'000'000'000 + st.st_mtim.tv_nsec;
    }

    using FileIds = std::set<std::pair<dev_t, ino_t>>;

    // Walks the folders below `root` and calls `onFile(path, st, compressed)` for each ".jsonl" regular file and, when
    // `withCompressed`, each ".jsonl.zst" one. Hidden items are skipped and symbolic links never followed, except the
    // root itself; a folder in `entered` (by device and inode) is not entered again, so that a bind mount of a parent
    // into its own tree cannot make the walk go round for ever. Counts in `unreadableFolders` the folders that refuse
    // to be listed, and the ones below the root that cannot be opened.
    template <typename OnFile>
    void walk(
        const std::string &root, bool withCompressed, FileIds &entered, std::size_t &unreadableFolders, OnFile onFile)
    {
        std::vector<std::string> pending{ root };
        std::string path;
        bool isRoot = true;
        while (!pending.empty()) {
            std::string dirPath = std::move(pending.back());
            pending.pop_back();
            // The root may be reached through a link (a home folder kept elsewhere); nothing below it is.
            const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
            const bool wasRoot = isRoot;
            isRoot = false;
            const int fd = openLongPath(dirPath, flags);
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
                    continue; // hidden, and "." and ".."
                const unsigned char type = entry->d_type;
                if (type == DT_LNK || (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN))
                    continue;
                const bool plain = hasJsonlExtension(name);
                const bool compressed = withCompressed && !plain && name.ends_with(".jsonl.zst");
                if (type == DT_REG && !plain && !compressed)
                    continue;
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
                if (S_ISDIR(st.st_mode))
                    pending.push_back(path);
                else if (S_ISREG(st.st_mode) && (plain || compressed))
                    onFile(path, st, compressed);
            }
            ::closedir(dir);
        }
    }

} // namespace

LogFileList jsonlFiles(const std::filesystem::path &root)
{
    std::vector<Candidate> candidates;
    FileIds entered;
    std::size_t unreadableFolders = 0; // a scan skips what it cannot read
    walk(root.native(), false, entered, unreadableFolders, [&](const std::string &path, const struct stat &st, bool) {
        candidates.push_back(Candidate{ modificationNs(st), path });
    });

    const auto latestFirst = [](const Candidate &a, const Candidate &b) {
        return a.modifiedNs != b.modifiedNs ? a.modifiedNs > b.modifiedNs : a.path < b.path;
    };
    const std::size_t count = std::min(candidates.size(), maxFiles);
    std::partial_sort(candidates.begin(), candidates.begin() + std::ptrdiff_t(count), candidates.end(), latestFirst);
    LogFileList result;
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
    FileIds entered;
    FileIds seenFiles;
    for (const std::filesystem::path &root : roots) {
        walk(root.native(), withCompressed, entered, unreadableFolders,
            [&](const std::string &path, const struct stat &st, bool compressed) {
                if (seenFiles.emplace(st.st_dev, st.st_ino).second)
                    files.push_back(LogFileInfo{ path, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                        std::int64_t(st.st_size), modificationNs(st), compressed, changeNs(st) });
            });
    }
    return files;
}

} // namespace tokavane
