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
/// A missing root gives an empty result; a selected file that cannot be read fails the whole scan,
/// which then returns nothing and sets `error`.
std::optional<LocalUsageScanResult> scanResult(
    Provider provider, const std::filesystem::path &root, std::error_code &error);
std::optional<std::vector<UsageSample>> scan(
    Provider provider, const std::filesystem::path &root, std::error_code &error);
/// The reading half of scanResult(): reads `files` as listed by jsonlFiles(). Fails like scanResult().
std::optional<LocalUsageScanResult> scanFiles(Provider provider, const LogFileList &files, std::error_code &error);

} // namespace tokavane::LocalUsageScanner
