// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
/// may be one). A root that cannot be opened gives an empty list; errors further down are skipped.
LogFileList jsonlFiles(const std::filesystem::path &root);

} // namespace tokavane
