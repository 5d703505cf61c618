// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tokavane::bench
{

/// A generated log tree: `claudeRoot` and `codexRoot` each hold `files` JSON Lines files of about
/// `fileBytes` bytes, written with the record mix of the two tools' real logs.
struct BenchCorpus {
    std::filesystem::path directory;
    std::filesystem::path claudeRoot;
    std::filesystem::path codexRoot;
    std::vector<std::filesystem::path> claudeFiles;
    std::vector<std::filesystem::path> codexFiles;

    /// Creates the tree in a new temporary folder.
    static BenchCorpus generate(std::size_t files, std::size_t fileBytes);
    /// Removes the temporary folder.
    void remove() const;
};

/// CPU time of this process, in seconds.
double cpuSeconds();

/// The floor of an unchanged refresh: every folder below `dir` listed and every file's size and time read, nothing
/// else. Returns the number of regular files seen.
std::size_t listAndStat(const std::string &dir);

} // namespace tokavane::bench
