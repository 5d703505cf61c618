// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tokavane
{

/// The tokens of `provider` logged at or after `since`, as the usage index kept in `indexFile` last saved them,
/// each record counted once as an update counts it. Only reads the file: nothing is rebuilt, no log is opened, so
/// the figure is as fresh as the index. Nothing when the file is absent, damaged or of another version.
std::optional<std::int64_t> tokensSince(const std::filesystem::path &indexFile, Provider provider, Instant since);

} // namespace tokavane
