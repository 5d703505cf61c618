// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/QuotaSnapshot.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tokavane
{
class ChildProcess;
class ChildReaper;
} // namespace tokavane

/// The app-server exchange that reads Codex's live rate limits: one `codex app-server` child per fetch, three
/// JSON-RPC lines in, output read until the answer to the rate-limit request. The child's lifetime (its process
/// group, the SIGTERM and SIGKILL, the reaping) is ChildProcess's and ChildReaper's.
namespace tokavane::CodexQuotaFetcher
{

/// Why a fetch produced no snapshot.
enum class SourceError : std::uint8_t {
    missingCLI, ///< no candidate is an executable file; nothing was started
    timeout, ///< the deadline passed before the answer arrived
    unavailable, ///< the child's output ended, or ran past its limit, without the answer
    launchFailed, ///< the child could not be started (pipes or posix_spawn failed)
    writeFailed, ///< writing the request failed other than by the child closing its input
    decodeFailed, ///< the answer arrived but is not a rate-limit result
    errorAnswer, ///< the answer is a JSON-RPC error (the tool is not logged in, say)
};

std::string_view name(SourceError error);

struct FetchResult {
    std::optional<QuotaSnapshot> snapshot;
    std::optional<SourceError> error; ///< set exactly when `snapshot` is not
    std::string message; ///< the system, decoder or tool message behind `error`
    std::string executable; ///< the program that was started, when one was
};

inline constexpr std::chrono::milliseconds defaultTimeout{ 10000 };
/// A child that writes this much without answering is not going to: the exchange gives up rather than spend
/// the rest of its deadline reading.
inline constexpr std::size_t maximumOutputBytes = 16 * 1024 * 1024;

/// The exact bytes written to the child's standard input: three JSON-RPC lines, each ending in a line feed.
std::string_view requestBytes();

/// The first candidate that is a regular file (a symbolic link counts by its target) the user may execute.
std::optional<std::string> executablePath(const std::vector<std::string> &candidates);

/// Writes the request to a started child and reads its output until the answer, the end of the output, the
/// output limit or `deadlineMs` on the boot-time clock. Leaves the child as it is.
FetchResult exchange(ChildProcess &child, std::int64_t deadlineMs);

/// Starts the first executable candidate and runs the exchange, bounded by `timeout`; then hands the child to
/// `reaper`, so the result does not wait for the child to end. Blocks the calling thread; never call it on the
/// main thread.
FetchResult fetch(const std::vector<std::string> &candidates, std::chrono::milliseconds timeout, ChildReaper &reaper);

/// True when the line is a JSON object whose "id" member is the number 2 (written 2, 2.0 or 2e0).
bool isRateLimitAnswer(std::string_view line);

} // namespace tokavane::CodexQuotaFetcher
