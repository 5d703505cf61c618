// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/QuotaSnapshot.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Reads Codex's live rate limits by starting `codex app-server` as a child process and asking it once.
/// Stateless; each fetch starts one child and leaves neither a process nor a descriptor behind.
namespace tokavane::CodexQuotaFetcher
{

/// Why a fetch produced no snapshot.
enum class SourceError : std::uint8_t {
    missingCLI, ///< no candidate is an executable file; nothing was started
    timeout, ///< the deadline passed before the answer arrived
    unavailable, ///< the child's output ended without the answer
    launchFailed, ///< the child could not be started (pipes or posix_spawn failed)
    writeFailed, ///< writing the request failed other than by the child closing its input
    decodeFailed, ///< the answer arrived but is not a rate-limit result (a JSON-RPC error, say)
};

std::string_view name(SourceError error);

struct FetchResult {
    std::optional<QuotaSnapshot> snapshot;
    std::optional<SourceError> error; ///< set exactly when `snapshot` is not
    std::string message; ///< the system or decoder message behind `error`, for diagnostics only
};

inline constexpr std::chrono::milliseconds defaultTimeout{ 10000 };

/// The exact bytes written to the child's standard input: three JSON-RPC lines, each ending in a line feed.
std::string_view requestBytes();

/// The standard locations, in order: ~/.local/bin/codex, /opt/homebrew/bin/codex, /usr/local/bin/codex,
/// /home/linuxbrew/.linuxbrew/bin/codex, /usr/bin/codex.
std::vector<std::string> defaultCandidates();

/// The first candidate that is a regular file (a symbolic link counts by its target) the user may execute.
std::optional<std::string> executablePath(const std::vector<std::string> &candidates);

/// Runs one exchange with the first executable candidate, bounded by `timeout` on the boot-time clock
/// (which keeps counting through suspend). Blocks the calling thread; never call it on the main thread.
FetchResult fetch(const std::vector<std::string> &candidates, std::chrono::milliseconds timeout = defaultTimeout);

/// True when the line is a JSON object whose "id" member is the number 2 (written 2, 2.0 or 2e0).
bool isRateLimitAnswer(std::string_view line);

} // namespace tokavane::CodexQuotaFetcher
