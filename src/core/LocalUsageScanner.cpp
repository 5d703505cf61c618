// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/LocalUsageScanner.h"

#include "core/ClaudeUsageParser.h"
#include "core/CodexUsageParser.h"
#include "core/JsonLineReader.h"
#include "core/LogTailReader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>

namespace tokavane::LocalUsageScanner
{

namespace
{

    /// The file is no longer a log file: deleted, or something that is not a regular file put in its place.
    bool isGone(const std::error_code &error)
    {
        return error == std::errc::no_such_file_or_directory || error == std::errc::too_many_symbolic_link_levels
            || error == std::errc::not_a_directory || error == std::errc::is_a_directory
            || error == std::errc::invalid_seek;
    }

    /// The keys seen so far (never 0): open addressing in a table at most half full.
    class KeySet
    {
    public:
        /// False when `key` was there already.
        bool insert(std::uint64_t key)
        {
            if (2 * (m_count + 1) > m_slots.size())
                grow();
            std::size_t i = slot(key);
            while (m_slots[i] != 0) {
                if (m_slots[i] == key)
                    return false;
                i = (i + 1) & (m_slots.size() - 1);
            }
            m_slots[i] = key;
            ++m_count;
            return true;
        }

    private:
        std::size_t slot(std::uint64_t key) const
        {
            return std::size_t((key * 0x9e3779b97f4a7c15ULL) >> 32) & (m_slots.size() - 1);
        }
        void grow()
        {
            std::vector<std::uint64_t> old(m_slots.empty() ? 1024 : 2 * m_slots.size(), 0);
            old.swap(m_slots);
            m_count = 0;
            for (const std::uint64_t key : old) {
                if (key != 0)
                    insert(key);
            }
        }

        std::vector<std::uint64_t> m_slots;
        std::size_t m_count = 0;
    };

} // namespace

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
    // Codex: a model response counts once across files (the same rollout in two folders), by its key.
    KeySet seenKeys;
    std::vector<std::uint64_t> keys;
    const std::span<const LineFilter::RecordShape> shapes = claude
        ? std::span<const LineFilter::RecordShape>(&ClaudeUsageParser::lineShape, 1)
        : std::span<const LineFilter::RecordShape>(CodexUsageParser::lineShapes);
    for (const std::string &path : files.paths) {
        // Splitting the tail into lines also finds the few that can be usable records; only those are parsed.
        if (!reader.read(path, error, shapes)) {
            // One file that cannot be read must not blank the whole history: it is skipped and said to be missing.
            if (!isGone(error)) {
                ++result.unreadableFiles;
                result.isPartial = true;
            }
            continue;
        }
        if (claude) {
            perFile.push_back(ClaudeUsageParser::parseSelected(reader.lines(), reader.selected(), true, json));
        } else {
            std::vector<UsageSample> samples
                = CodexUsageParser::parseSelected(reader.lines(), reader.selected(), true, json, &keys);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < samples.size(); ++i) {
                if (keys[i] != 0 && !seenKeys.insert(keys[i]))
                    continue;
                if (kept != i)
                    samples[kept] = std::move(samples[i]);
                ++kept;
            }
            samples.resize(kept);
            perFile.push_back(std::move(samples));
        }
        total += perFile.back().size();
        result.isPartial = result.isPartial || reader.isPartial();
    }
    // By time stamp, equal ones in the order of the files (latest modified first) and then of each file's samples,
    // so the same logs always give the same list: a stable sort, done on small keys instead of whole samples.
    struct Position {
        Instant timestamp;
        std::uint32_t file;
        std::uint32_t index;
    };
    std::vector<Position> order;
    order.reserve(total);
    for (std::size_t f = 0; f < perFile.size(); ++f) {
        for (std::size_t i = 0; i < perFile[f].size(); ++i)
            order.push_back({ perFile[f][i].timestamp, std::uint32_t(f), std::uint32_t(i) });
    }
    std::sort(order.begin(), order.end(), [](const Position &a, const Position &b) {
        if (a.timestamp != b.timestamp)
            return a.timestamp < b.timestamp;
        return a.file != b.file ? a.file < b.file : a.index < b.index;
    });
    result.samples.reserve(total);
    for (const Position &p : order)
        result.samples.push_back(std::move(perFile[p.file][p.index]));
    error.clear();
    return result;
}

std::optional<LocalUsageScanResult> scanResult(
    Provider provider, const std::filesystem::path &root, std::error_code &error)
{
    return scanFiles(provider, jsonlFiles(root), error);
}

std::optional<LocalUsageScanResult> scanRoots(
    Provider provider, const std::vector<std::filesystem::path> &roots, std::error_code &error)
{
    LogFileList files;
    for (const std::filesystem::path &root : roots) {
        LogFileList listed = jsonlFiles(root);
        files.isPartial = files.isPartial || listed.isPartial;
        std::move(listed.paths.begin(), listed.paths.end(), std::back_inserter(files.paths));
    }
    return scanFiles(provider, files, error);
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
