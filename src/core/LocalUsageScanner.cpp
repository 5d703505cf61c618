// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LocalUsageScanner.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/JsonLineReader.h"
#include "core/LogTailReader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace tokavane::LocalUsageScanner
{

std::optional<LocalUsageScanResult> scanFiles(Provider provider, const LogFileList &files, std::error_code &error)
{
    LocalUsageScanResult result;
    result.isPartial = files.isPartial;
    LogTailReader reader;
    JsonLineReader json;
    const bool claude = provider == Provider::claude;
    // Each file's samples are kept apart and moved into one list sized once at the end, so that the list does not
    // grow (and copy itself) file after file.
    std::vector<std::vector<UsageSample>> perFile;
    perFile.reserve(files.paths.size());
    std::size_t total = 0;
    for (const std::string &path : files.paths) {
        // Splitting the tail into lines also finds the few that can be usable records; only those are parsed.
        if (!reader.read(path, error, claude ? ClaudeUsageParser::lineShape : CodexUsageParser::lineShape))
            return std::nullopt;
        perFile.push_back(claude ? ClaudeUsageParser::parseSelected(reader.lines(), reader.selected(), true, json)
                                 : CodexUsageParser::parseSelected(reader.lines(), reader.selected(), true, json));
        total += perFile.back().size();
        result.isPartial = result.isPartial || reader.isPartial();
    }
    result.samples.reserve(total);
    for (std::vector<UsageSample> &samples : perFile)
        result.samples.insert(
            result.samples.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    // Stable, so samples with equal time stamps keep the order of the files (latest modified first) and, within a
    // file, the parser's order: the same logs always give the same list.
    std::stable_sort(result.samples.begin(), result.samples.end(),
        [](const UsageSample &a, const UsageSample &b) { return a.timestamp < b.timestamp; });
    error.clear();
    return result;
}

std::optional<LocalUsageScanResult> scanResult(
    Provider provider, const std::filesystem::path &root, std::error_code &error)
{
    return scanFiles(provider, jsonlFiles(root), error);
}

std::optional<std::vector<UsageSample>> scan(
    Provider provider, const std::filesystem::path &root, std::error_code &error)
{
    std::optional<LocalUsageScanResult> result = scanResult(provider, root, error);
    if (!result)
        return std::nullopt;
    return std::move(result->samples);
}

} // namespace tokavane::LocalUsageScanner
