// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/CodexQuotaSource.h"

#include "store/Log.h"

#include <QString>

namespace tokavane
{

// Runs one quota fetch at a time and shares its outcome with callers that arrive meanwhile. The
// first caller stores a shared future in m_running under m_mutex, then works unlocked in run(),
// which gets the candidate paths, calls the fetcher and has failureOf() turn its error into a
// QuotaFailure. The outcome is published through the promise before m_running is cleared, after
// which the next call starts a new fetch.
CodexQuotaSource::CodexQuotaSource(std::function<std::vector<std::string>()> candidates,
    std::chrono::milliseconds timeout, std::chrono::milliseconds grace)
    : m_candidates(std::move(candidates))
    , m_timeout(timeout)
    , m_reaper(grace)
{
}

CodexQuotaSource::~CodexQuotaSource() = default;

QuotaResult CodexQuotaSource::fetch()
{
    std::unique_lock lock(m_mutex);
    if (m_running) {
        // The copy keeps the shared state alive once the running fetch resets m_running; waiting
        // without the mutex lets further callers join.
        const std::shared_future<QuotaResult> running = *m_running;
        lock.unlock();
        return running.get();
    }
    std::promise<QuotaResult> promise;
    m_running = promise.get_future().share();
    lock.unlock();

    QuotaResult result;
    try {
        result = run();
    } catch (...) {
        // Waiting callers get the same exception from get(), rather than a broken_promise error.
        promise.set_exception(std::current_exception());
        lock.lock();
        m_running.reset();
        throw;
    }
    // Until m_running is reset below, a new caller still finds it and gets this finished result at
    // once.
    promise.set_value(result);
    lock.lock();
    m_running.reset();
    return result;
}

QuotaResult CodexQuotaSource::run()
{
    const std::vector<std::string> candidates = m_candidates ? m_candidates() : std::vector<std::string>{};
    const CodexQuotaFetcher::FetchResult fetched = CodexQuotaFetcher::fetch(candidates, m_timeout, m_reaper);
    std::optional<QuotaFailure> failure = failureOf(fetched, candidates);
    if (failure) {
        // Indexed by the numeric value of QuotaFailure::Reason, so the texts must follow that
        // enum's order.
        static constexpr const char *reasons[]
            = { "no codex found", "codex answered an error", "codex timed out", "no usable answer" };
        QString why = QLatin1String(reasons[int(failure->reason)]);
        if (!failure->message.isEmpty())
            why += QStringLiteral(": ") + failure->message;
        if (!failure->searched.isEmpty())
            why += QStringLiteral(" (looked in ") + failure->searched.join(QStringLiteral(", ")) + u')';
        qCDebug(lcStore).noquote() << "codex quota: none," << why;
    }
    return QuotaResult{ fetched.snapshot, std::move(failure) };
}

std::optional<QuotaFailure> CodexQuotaSource::failureOf(
    const CodexQuotaFetcher::FetchResult &result, const std::vector<std::string> &searched)
{
    using Error = CodexQuotaFetcher::SourceError;
    // Also keeps the switch from dereferencing an empty error.
    if (result.snapshot || !result.error)
        return std::nullopt;
    QuotaFailure failure;
    failure.message = QString::fromStdString(result.message);
    switch (*result.error) {
    case Error::missingCLI:
        failure.reason = QuotaFailure::Reason::notFound;
        for (const std::string &path : searched)
            failure.searched << QString::fromStdString(path);
        break;
    case Error::errorAnswer:
        failure.reason = QuotaFailure::Reason::notLoggedIn;
        break;
    case Error::timeout:
        failure.reason = QuotaFailure::Reason::timedOut;
        break;
    // These four share one reason; only the message still tells them apart.
    case Error::unavailable:
    case Error::launchFailed:
    case Error::writeFailed:
    case Error::decodeFailed:
        failure.reason = QuotaFailure::Reason::noAnswer;
        break;
    }
    return failure;
}

} // namespace tokavane
