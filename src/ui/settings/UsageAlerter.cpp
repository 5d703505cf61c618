// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/settings/UsageAlerter.h"

#include "platform/DesktopNotifications.h"
#include "platform/SystemDesktopNotifications.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tokavane
{

namespace
{

    // Turns store updates into low-usage notifications. Each change of the store's states leads to
    // an evaluation, which works out whether a Codex state calls for an alert, compares its window
    // with the one last announced, and posts only if they differ. The remembered window changes
    // after a successful post, so one window is not announced over and over.
    QDateTime localDateTime(Instant instant)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms);
    }

    // Names the date only when the reset falls on another local day than now; both instants are
    // converted to local time before they are compared.
    QString resetText(Instant resetsAt, Instant now)
    {
        const QLocale locale = QLocale::system();
        const QDateTime reset = localDateTime(resetsAt);
        const QString time = locale.toString(reset.time(), QLocale::ShortFormat);
        if (reset.date() == localDateTime(now).date())
            return QStringLiteral("It resets at %1.").arg(time);
        return QStringLiteral("It resets on %1 at %2.").arg(locale.toString(reset.date(), QLocale::ShortFormat), time);
    }

} // namespace

UsageAlerter::UsageAlerter(UsageStore *store, std::unique_ptr<DesktopNotifications> notifications, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_notifications(notifications ? std::move(notifications) : createSystemDesktopNotifications())
{
    connect(m_store, &UsageStore::statesChanged, this, &UsageAlerter::evaluate);
}

UsageAlerter::~UsageAlerter() = default;

std::optional<UsageAlerter::Alert> UsageAlerter::alertFor(
    const ProviderState &state, double thresholdPercent, Instant now)
{
    // A kept quota from an earlier refresh says nothing new; only one that arrived in this refresh counts.
    if (!state.quota || state.isQuotaStale || state.health != SourceHealth::connected)
        return std::nullopt;
    const QuotaWindow &primary = state.quota->primary;
    // Comparisons with NaN are false, so without this check a NaN would pass the threshold test
    // below and raise an alert.
    if (!std::isfinite(primary.usedPercent) || !std::isfinite(thresholdPercent))
        return std::nullopt;
    // Being exactly at the threshold is not low yet: with a threshold of 20, 80 percent used
    // leaves 20 and stays quiet, while 81 leaves 19 and alerts.
    if (100.0 - primary.usedPercent >= thresholdPercent)
        return std::nullopt;

    Alert alert;
    alert.summary = QStringLiteral("Codex usage is running low");
    // The clamp keeps llround within range for extreme values; it affects the wording only, as the
    // decision has already been made.
    const long long used = std::llround(std::clamp(primary.usedPercent, -1e6, 1e6));
    alert.body = QStringLiteral("%1% of the current window is used.").arg(used);
    if (primary.resetsAt)
        alert.body += u' ' + resetText(*primary.resetsAt, now);
    alert.window = primary.resetsAt;
    return alert;
}

bool UsageAlerter::alreadyAlerted(const std::optional<Instant> &window) const
{
    if (!m_hasAlerted)
        return false;
    // Two missing reset instants count as the same window; one known and one missing count as
    // different.
    if (!window || !m_alertedWindow)
        return !window && !m_alertedWindow;
    // The absolute distance accepts shifts in either direction: 59 seconds apart is still the same
    // window, 60 is a new one.
    const auto distance = *window > *m_alertedWindow ? *window - *m_alertedWindow : *m_alertedWindow - *window;
    return distance < sameWindowTolerance;
}

void UsageAlerter::evaluate()
{
    const Preferences &preferences = m_store->preferences();
    // While alerts are off the remembered window is left alone, so switching them back on does not
    // repeat an alert for it.
    if (!preferences.notificationsEnabled())
        return;
    for (const ProviderState &state : m_store->states()) {
        // The alert text names Codex and alertFor does not look at the provider, so other states
        // must be dropped here.
        if (state.provider != Provider::codex)
            continue;
        const auto alert = alertFor(state, preferences.codexThreshold(), m_store->now());
        // When the window has a reset instant the memory is kept, so usage that recovers and drops
        // again within that window is not announced twice.
        if (!alert) {
            // Without a reset instant the only sign of a new window is usage back above the threshold.
            if (state.quota && !state.isQuotaStale && !state.quota->primary.resetsAt && m_hasAlerted
                && !m_alertedWindow)
                m_hasAlerted = false;
            continue;
        }
        if (alreadyAlerted(alert->window))
            continue;
        // A post that reports failure is not remembered, so the next state change tries again.
        if (m_notifications->post(alert->summary, alert->body)) {
            m_hasAlerted = true;
            m_alertedWindow = alert->window;
        }
    }
}

} // namespace tokavane
