// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/LocalUsageScanResult.h"
#include "core/LogFileList.h"
#include "core/Provider.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

namespace tokavane::LocalUsageScanner
{

/// Reads the last 512 KiB of each of the 256 most recently modified ".jsonl" files under `root`.
/// A missing root gives an empty result. A selected file that cannot be opened or read costs only itself: it is
/// counted in `unreadableFiles` and makes the result partial; one that is gone since it was listed (deleted, or
/// no longer a regular file) is simply left out. The result is always there; `error` is cleared.
std::optional<LocalUsageScanResult> scanResult(
    Provider provider, const std::filesystem::path &root, std::error_code &error);
std::optional<std::vector<UsageSample>> scan(
    Provider provider, const std::filesystem::path &root, std::error_code &error);
/// scanResult() over several roots at once, each listed as scanResult() lists it; a Codex model response found in
/// more than one of them (the same rollout in two folders) counts once.
std::optional<LocalUsageScanResult> scanRoots(
    Provider provider, const std::vector<std::filesystem::path> &roots, std::error_code &error);
/// The reading half of scanResult(): reads `files` as listed by jsonlFiles().
std::optional<LocalUsageScanResult> scanFiles(Provider provider, const LogFileList &files, std::error_code &error);

} // namespace tokavane::LocalUsageScanner
