// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tokavane
{

/// The log files a scan reads, most recently modified first. Private to the core.
struct LogFileList {
    std::vector<std::string> paths;
    bool isPartial = false; ///< more files were found than a scan reads
};

/// Lists the ".jsonl" regular files below `root`, the 256 most recently modified, latest first (equal times by path).
/// Hidden items are skipped and hidden folders not entered; symbolic links are never followed (the root itself
/// may be one). A root that cannot be opened gives an empty list; errors further down are skipped. Folders are
/// walked at any depth, paths longer than PATH_MAX included; such a path is opened with openLongPath().
LogFileList jsonlFiles(const std::filesystem::path &root);

/// A log file found by listLogFiles(), with what its listing told about it.
struct LogFileInfo {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; ///< modification time, nanoseconds since 1970
    bool compressed = false; ///< a ".jsonl.zst" file
    std::int64_t changedNs = 0; ///< the inode's change time, nanoseconds since 1970
};

/// Every log file below `roots`: ".jsonl" regular files and, when `withCompressed`, ".jsonl.zst" ones, walked as
/// jsonlFiles() walks, in no particular order. A file reached twice (roots inside one another, hard links) is listed
/// once. `unreadableFolders` counts folders met below a root (or roots that exist) that could not be listed.
std::vector<LogFileInfo> listLogFiles(
    const std::vector<std::filesystem::path> &roots, bool withCompressed, std::size_t &unreadableFolders);

} // namespace tokavane
