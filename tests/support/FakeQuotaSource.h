// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/QuotaSource.h"

#include <atomic>
#include <future>
#include <mutex>

namespace tokavane
{

/// A quota source the test drives: every fetch returns the result set last, and is counted.
class FakeQuotaSource : public QuotaSource
{
public:
    /// A snapshot whose primary window is `usedPercent` used, over five hours.
    static QuotaSnapshot snapshot(double usedPercent)
    {
        QuotaSnapshot s;
        s.provider = Provider::codex;
        s.confidence = MeasurementConfidence::exact;
        s.primary.usedPercent = usedPercent;
        s.primary.windowMinutes = 300;
        return s;
    }

    void answer(double usedPercent) { set(QuotaResult{ snapshot(usedPercent), std::nullopt }); }
    void fail(QuotaFailure failure) { set(QuotaResult{ std::nullopt, std::move(failure) }); }
    void set(QuotaResult result)
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(result);
    }

    /// Until `answered` is ready every fetch waits for it, as on a codex that does not answer yet.
    void holdUntil(std::shared_future<void> answered)
    {
        std::lock_guard lock(m_mutex);
        m_hold = std::move(answered);
    }

    QuotaResult fetch() override
    {
        ++m_fetches;
        std::shared_future<void> hold;
        {
            std::lock_guard lock(m_mutex);
            hold = m_hold;
        }
        if (hold.valid())
            hold.wait();
        std::lock_guard lock(m_mutex);
        return m_result;
    }

    int fetches() const { return m_fetches; }

private:
    std::mutex m_mutex;
    QuotaResult m_result{ std::nullopt, QuotaFailure{ QuotaFailure::Reason::notFound, {}, {} } };
    std::shared_future<void> m_hold;
    std::atomic<int> m_fetches = 0;
};

} // namespace tokavane
