// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/UsageAlertNotifier.h"

#include "platform/DesktopNotifications.h"
#include "ui/Presentation.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace tokavane
{

namespace
{

    // Words due alerts and passes them to the desktop. The policy's signal leads to show(), which
    // builds the title and the text and reports back to the policy only after a successful post.
    // Times are stored as instants and turned into local time here, so that the texts follow the
    // user's clock.
    QDateTime localDateTime(Instant instant)
    {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms);
    }

    QString resetText(Instant resetsAt, Instant now)
    {
        const QLocale locale = QLocale::system();
        const QDateTime reset = localDateTime(resetsAt);
        const QString time = locale.toString(reset.time(), QLocale::ShortFormat);
        // The local dates are compared, not the distance: at 23:50 a reset at 00:30 is 40 minutes
        // away but gets its date.
        if (reset.date() == localDateTime(now).date())
            return UsageAlertNotifier::tr("It resets at %1.").arg(time);
        return UsageAlertNotifier::tr("It resets on %1 at %2.")
            .arg(locale.toString(reset.date(), QLocale::ShortFormat), time);
    }

} // namespace

UsageAlertNotifier::UsageAlertNotifier(
    UsageAlertPolicy *policy, DesktopNotifications *notifications, std::function<Instant()> clock, QObject *parent)
    : QObject(parent)
    , m_policy(policy)
    , m_notifications(notifications)
    , m_clock(std::move(clock))
{
    connect(m_policy, &UsageAlertPolicy::alertDue, this, &UsageAlertNotifier::show);
}

QString UsageAlertNotifier::summary(const UsageAlert &alert)
{
    return tr("%1 usage is running low").arg(providerName(alert.provider));
}

QString UsageAlertNotifier::body(const UsageAlert &alert, Instant now)
{
    // The clamp keeps the value within what llround() can return. Halves round away from zero, so
    // 82.5 shows as 83.
    const long long used = std::llround(std::clamp(alert.window.usedPercent, -1e6, 1e6));
    QString text;
    // A percentage that rests on an estimate says so and names what it is measured against.
    if (alert.window.estimatedAgainst) {
        text = tr("An estimated %1% of %2 is used in the current 5-hour window.")
                   .arg(used)
                   .arg(*alert.window.estimatedAgainst == WindowReferenceKind::budget ? tr("your budget")
                                                                                      : tr("your largest past window"));
    } else {
        text = tr("%1% of the current window is used.").arg(used);
    }
    if (alert.window.resetsAt)
        text += u' ' + resetText(*alert.window.resetsAt, now);
    return text;
}

void UsageAlertNotifier::show(const UsageAlert &alert)
{
    // One that could not be handed to the desktop stays due and is tried again at the next refresh.
    // One alert per service on screen: a newer one for the same service takes the place of the last. A window
    // that is used up asks for more attention than one running low.
    DesktopNotification notification{ summary(alert), body(alert, m_clock()),
        QStringLiteral("usage-%1")
            .arg(QString::fromUtf8(keyOf(alert.provider).data(), qsizetype(keyOf(alert.provider).size()))),
        alert.window.usedPercent >= 100 ? DesktopNotification::Urgency::critical
                                        : DesktopNotification::Urgency::normal };
    if (m_notifications && m_notifications->post(notification))
        m_policy->delivered(alert);
}

} // namespace tokavane
