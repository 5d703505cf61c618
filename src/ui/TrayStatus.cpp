// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrayStatus.h"

#include "store/ProviderMerge.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"
#include "ui/popover/Analytics.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace tokavane::TrayStatus
{

namespace
{

    // Turns provider states into the short texts and the single number that the tray shows. For
    // each state bindingWindow() settles on one window, taking the current quota first and the
    // estimate second. line() builds its sentence around that pick and adds the reset, the other
    // window and the source of the figures, while iconPercent() reduces the states to one integer.
    // Nothing is kept between calls: states, preferences, calendar and `now` all come in as
    // arguments, so texts and number agree when they are given the same ones.
    QString tr(const char *text, const char *comment = nullptr)
    {
        return QCoreApplication::translate("tokavane::TrayStatus", text, comment);
    }

    /// "42%", as the popover writes it; "—" when the value cannot be rounded.
    QString percent(double value)
    {
        return percentText(value);
    }

    /// "5-hour" for 300 minutes, "weekly" for 10,080, else "N-day", "N-hour" or "N-minute"; "current" unknown.
    QString windowLength(const std::optional<std::int64_t> &minutes, bool primary)
    {
        // Zero and negative lengths count as unknown. Without this, 0 would pass the whole-day
        // test below and read as "0-day".
        if (!minutes || *minutes <= 0)
            return primary ? tr("current") : tr("second");
        // Has to come before the whole-day test, because 10,080 is also a multiple of 1,440 and
        // would read as "7-day".
        if (*minutes == 7 * 24 * 60)
            return tr("weekly");
        // The largest unit that divides evenly wins: 2,880 gives "2-day", 300 fails here and gives
        // "5-hour", and 90 fails both tests and stays "90-minute".
        if (*minutes % (24 * 60) == 0)
            return tr("%1-day").arg(*minutes / (24 * 60));
        if (*minutes % 60 == 0)
            return tr("%1-hour").arg(*minutes / 60);
        return tr("%1-minute").arg(*minutes);
    }

    QString resetClock(Instant resetsAt, Instant now, const Calendar &calendar)
    {
        QTimeZone zone(QByteArray::fromStdString(calendar.zoneName()));
        // A zone name that Qt does not know gives an invalid zone; the clock is then written in
        // UTC.
        if (!zone.isValid())
            zone = QTimeZone::utc();
        // Both instants go through the same zone, so "today" below is the calendar's day and not
        // the system's.
        const auto at = [&](Instant t) {
            return QDateTime::fromMSecsSinceEpoch(
                qint64(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count()), zone);
        };
        const QDateTime reset = at(resetsAt);
        const QLocale locale = QLocale::system();
        const QString time = shortTimeText(reset.time(), locale);
        const QDate today = at(now).date();
        if (reset.date() == today)
            return time;
        // A weekday names one of the coming six days; a reset further off carries its date.
        if (reset.date() > today && reset.date() < today.addDays(7))
            return locale.toString(reset.date(), QStringLiteral("ddd")) + u' ' + time;
        // Dates before today end up here too. With today the 10th, the 16th still reads as a
        // weekday, but the 17th gets its date because it shares today's weekday name.
        return locale.toString(reset.date(), QStringLiteral("d MMM")) + u' ' + time;
    }

} // namespace

QString windowLengthText(const std::optional<std::int64_t> &minutes, bool primary)
{
    return windowLength(minutes, primary);
}

QString resetClockText(Instant resetsAt, Instant now, const Calendar &calendar)
{
    return resetClock(resetsAt, now, calendar);
}

namespace
{

    /// The quota window with the highest used percentage, the primary one on a tie; NaN never binds over a number.
    const QuotaWindow &bindingQuotaWindow(const QuotaSnapshot &quota)
    {
        // The result is a reference into `quota`, and callers compare its address to learn which
        // window was picked. The quota must outlive the reference, and a copy would break that
        // comparison.
        const auto &secondary = quota.secondary;
        if (secondary && std::isfinite(secondary->usedPercent)
            && (!std::isfinite(quota.primary.usedPercent) || secondary->usedPercent > quota.primary.usedPercent))
            return *secondary;
        return quota.primary;
    }

} // namespace

std::optional<BindingWindow> bindingWindow(
    const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now)
{
    if (const QuotaSnapshot *quota = currentQuota(state, now)) {
        const QuotaWindow &binding = bindingQuotaWindow(*quota);
        const bool primary = &binding == &quota->primary;
        return BindingWindow{ binding.usedPercent, binding.resetsAt,
            tr("the %1 window").arg(windowLength(binding.windowMinutes, primary)), false };
    }
    // Tested after the quota, so a current quota still counts for such an account; the flag only
    // rules out the estimate.
    if (state.hasNoWindows)
        return std::nullopt;
    if (window && window->reference && window->percent) {
        // An estimate can have a percentage while no window is running. The reset then stays
        // empty, which line() words as "no window running".
        return BindingWindow{ *window->percent,
            window->current ? std::optional<Instant>(window->current->window.resetsAt) : std::nullopt,
            window->reference->kind == WindowReferenceKind::budget ? tr("your budget") : tr("your largest window"),
            true };
    }
    return std::nullopt;
}

QString line(
    const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now, const Calendar &calendar)
{
    // Each addition wraps the whole text so far, so that a translation can place it.
    const auto said = [&state](const QString &text) {
        // The two-argument arg() fills both places in one pass, so a percent sign followed by a
        // digit inside `text` is not taken for a place marker.
        return tr("%1: %2", "a service and what the tray says of it").arg(providerName(state.provider), text);
    };
    const QuotaSnapshot *quota = currentQuota(state, now);
    // A missing permission is the whole message only while there are no current figures to show.
    if (state.health == SourceHealth::permissionRequired && !quota)
        return said(state.detail);
    if (state.hasNoWindows && !quota) {
        return said(
            tr("no 5-hour limit on this account, %1 tokens today")
                .arg(Analytics::isHistoryKnown(state) ? tokenText(state.summary.todayTokens) : QString(QChar(0x2014))));
    }

    if (const auto binding = bindingWindow(state, window, now)) {
        // The text grows from here in a fixed order: share, staleness, reset, other window,
        // source. An estimate of 61 starts as "est. 61% of your largest window".
        QString text = (binding->estimated ? tr("est. %1 of %2") : tr("%1 of %2"))
                           .arg(percent(binding->usedPercent), binding->name);
        if (state.isQuotaStale)
            text = tr("%1 (last known)").arg(text);
        // A reset already past (a kept quota from before it) is said as such, not as a time to come.
        if (binding->resetsAt && *binding->resetsAt > now)
            text = tr("%1, resets %2").arg(text, resetClock(*binding->resetsAt, now, calendar));
        else if (binding->resetsAt)
            text = tr("%1, reset %2").arg(text, resetClock(*binding->resetsAt, now, calendar));
        else if (binding->estimated)
            text = tr("%1, no window running").arg(text);
        // The other window of the quota, briefly.
        if (quota && quota->secondary) {
            // With a quota present, bindingWindow() has picked by this same function, so the
            // window named here is the one not yet mentioned.
            const bool primaryBinds = &bindingQuotaWindow(*quota) == &quota->primary;
            const QuotaWindow &other = primaryBinds ? *quota->secondary : quota->primary;
            text = tr("%1 \u00b7 %2 %3", "the text so far, then the other window's length and percentage")
                       .arg(text, windowLength(other.windowMinutes, !primaryBinds), percent(other.usedPercent));
        }
        // Figures that were not asked for just now say where they came from and how old they are.
        if (quota && state.quotaOrigin != QuotaOrigin::live) {
            text = tr("%1 \u00b7 %2", "the text so far, then where the figures came from")
                       .arg(text, quotaSourceText(state.quotaOrigin, state.quotaSeenAt, now));
        }
        return said(text);
    }
    // Reached only without a binding window, so an estimate that gets here lacks its reference or
    // its percentage and can only be given in tokens.
    if (window) {
        if (window->current) {
            return said(tr("est. %1 tokens in the 5-hour window, resets %2")
                            .arg(tokenText(window->current->window.tokens),
                                resetClock(window->current->window.resetsAt, now, calendar)));
        }
        return said(tr("no 5-hour window running"));
    }
    return said(state.detail);
}

QStringList lines(
    const std::vector<ProviderState> &states, const Preferences &preferences, Instant now, const Calendar &calendar)
{
    QStringList out;
    for (const ProviderState &state : states)
        out << line(state, EstimatedWindow::of(state, preferences, now), now, calendar);
    return out;
}

std::optional<int> iconPercent(const std::vector<ProviderState> &states, const Preferences &preferences, Instant now)
{
    if (preferences.trayShows() == TrayShows::fiveHourWindows) {
        // Works on a copy, because quotas that must not count are removed before the states are
        // combined.
        std::vector<ProviderState> current = states;
        for (ProviderState &state : current) {
            if (!currentQuota(state, now) || claudeWeekAlone(state, now))
                state.quota.reset();
        }
        return ProviderMerge::combinedPercent(current);
    }
    std::optional<double> highest;
    for (const ProviderState &state : states) {
        const auto binding = bindingWindow(state, EstimatedWindow::of(state, preferences, now), now);
        // A NaN stored first would stay the highest, since every comparison with it is false.
        if (!binding || std::isnan(binding->usedPercent))
            continue;
        if (!highest || binding->usedPercent > *highest)
            highest = binding->usedPercent;
    }
    if (!highest)
        return std::nullopt;
    const auto rounded = roundedPercent(*highest);
    // The rounded value can lie outside the range of int, so it is checked before the cast.
    if (!rounded || *rounded < std::numeric_limits<int>::min() || *rounded > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*rounded);
}

} // namespace tokavane::TrayStatus
