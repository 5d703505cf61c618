// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/ChildReaper.h"
#include "store/CodexQuotaFetcher.h"
#include "store/QuotaSource.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tokavane
{

/// The live quota from `codex app-server`. Each fetch locates the tool afresh and starts one child; a fetch asked
/// for while another runs waits for that one's result instead of starting a second child. Children are ended by
/// the source's own reaper, so destroying the source (after the last fetch returned) leaves none behind.
class CodexQuotaSource : public QuotaSource
{
public:
    /// `candidates` gives the paths to try, in order; it is called on the fetching thread at every fetch.
    explicit CodexQuotaSource(std::function<std::vector<std::string>()> candidates,
        std::chrono::milliseconds timeout = CodexQuotaFetcher::defaultTimeout,
        std::chrono::milliseconds grace = ChildProcess::defaultGrace);
    ~CodexQuotaSource() override;

    QuotaResult fetch() override;

    /// The failure the store shows for a fetcher result; nothing for a snapshot.
    static std::optional<QuotaFailure> failureOf(
        const CodexQuotaFetcher::FetchResult &result, const std::vector<std::string> &searched);

private:
    QuotaResult run();

    const std::function<std::vector<std::string>()> m_candidates;
    const std::chrono::milliseconds m_timeout;
    ChildReaper m_reaper;
    std::mutex m_mutex;
    std::optional<std::shared_future<QuotaResult>> m_running;
};

} // namespace tokavane
