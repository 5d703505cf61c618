// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "platform/CaffeineController.h"
#include "platform/KeepAwake.h"
#include "store/Preferences.h"
#include "store/ProviderState.h"
#include "store/UsageStore.h"
#include "support/HistoryFixture.h"
#include "support/RecordedStore.h"
#include "ui/popover/PopoverView.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tokavane::overviewtest
{

using namespace std::chrono;
using namespace std::chrono_literals;

/// 14:30 UTC on 2026-03-15: the moment every fixture is seen from.
inline Instant fixtureNow()
{
    return Instant(sys_days(year(2026) / March / 15) + hours(14) + minutes(30));
}

/// 365 UTC days ending with the day of fixtureNow(), day i (0 = oldest) holding tokensOnDay(i).
inline UsageSummary summaryOf(const std::function<std::int64_t(int)> &tokensOnDay)
{
    return test::summaryOver(fixtureNow(), tokensOnDay);
}

/// A year of plausible use: weekday peaks, quiet weekends, a slow rise, some days off.
inline UsageSummary realisticSummary(std::int64_t scale, int seed)
{
    return summaryOf([scale, seed](int i) -> std::int64_t {
        const int weekday = (i + seed) % 7;
        if (weekday >= 5 && (i * 7 + seed) % 3 != 0)
            return 0;
        if ((i * 13 + seed * 5) % 17 == 0)
            return 0;
        const double trend = 0.45 + 0.55 * double(i) / 364.0;
        const double wave = 0.65 + 0.35 * std::sin(double(i + seed * 11) / 4.3);
        const double jitter = 0.75 + 0.5 * double((i * 37 + seed * 101) % 29) / 28.0;
        return std::int64_t(double(scale) * trend * wave * jitter);
    });
}

inline ProviderState stateOf(Provider provider, UsageSummary summary, SourceHealth health, QString detail)
{
    ProviderState state;
    state.provider = provider;
    state.summary = std::move(summary);
    state.health = health;
    state.detail = std::move(detail);
    state.updatedAt = fixtureNow();
    state.hasHistory = true;
    return state;
}

inline QuotaSnapshot codexQuota(double primary, std::optional<Instant> resetsAt, std::optional<QuotaWindow> secondary)
{
    QuotaSnapshot quota;
    quota.provider = Provider::codex;
    quota.primary = QuotaWindow{ primary, resetsAt, 300 };
    quota.secondary = secondary;
    quota.confidence = MeasurementConfidence::exact;
    return quota;
}

/// Claude's estimate in the middle of a busy window: 1.2M tokens since 12:00, resetting at 17:00 (2 h 30 min after
/// fixtureNow()), 12K per minute lately, against a largest past window of 2M.
inline UsageWindowEstimate runningClaudeWindow()
{
    UsageWindowEstimate estimate;
    const Instant start = fixtureNow() - 2h - 30min;
    estimate.current = CurrentUsageWindow{ UsageWindow{ start, start + 5h, 1'200'000 }, 12'000, 3'000'000 };
    estimate.largestCompleted = UsageWindow{ start - days(2), start - days(2) + 5h, 2'000'000 };
    estimate.last7DaysTokens = 9'500'000;
    return estimate;
}

/// Both services with a year of history, Claude with a running estimated window, Codex with a live quota and a
/// weekly window.
inline std::vector<ProviderState> realisticStates()
{
    ProviderState claude = stateOf(Provider::claude, realisticSummary(2'400'000, 1), SourceHealth::localOnly,
        QStringLiteral("Observed from local history"));
    claude.window = runningClaudeWindow();
    ProviderState codex = stateOf(
        Provider::codex, realisticSummary(900'000, 4), SourceHealth::connected, QStringLiteral("Official usage API"));
    codex.quota = codexQuota(42, fixtureNow() + 3h + 12min, QuotaWindow{ 61, fixtureNow() + days(4) + 2h, 10080 });
    return { claude, codex };
}

/// Claude with the figures Claude Code sent 3 minutes before fixtureNow(): 41% of the 5-hour window, resetting at
/// 17:00, and 62% of the week, resetting in three days.
inline ProviderState claudeWithRecordedFigures()
{
    ProviderState claude = realisticStates()[0];
    QuotaSnapshot quota;
    quota.provider = Provider::claude;
    quota.primary = QuotaWindow{ 41, fixtureNow() + 2h + 30min, 300 };
    quota.secondary = QuotaWindow{ 62, fixtureNow() + days(3) + 4h, 10080 };
    quota.confidence = MeasurementConfidence::exact;
    claude.quota = quota;
    claude.quotaOrigin = QuotaOrigin::claudeCode;
    claude.quotaSeenAt = fixtureNow() - 3min;
    return claude;
}

/// Codex without a live answer, showing the limits its log recorded 12 minutes before fixtureNow().
inline ProviderState codexFromItsLog()
{
    ProviderState codex = realisticStates()[1];
    codex.health = SourceHealth::localOnly;
    codex.detail = QStringLiteral("Observed from local history");
    codex.quota->confidence = MeasurementConfidence::observed;
    codex.quotaOrigin = QuotaOrigin::codexLog;
    codex.quotaSeenAt = fixtureNow() - 12min;
    return codex;
}

/// Records whether the inhibitor is held.
class FakeKeepAwake : public KeepAwake
{
public:
    explicit FakeKeepAwake(bool *held)
        : m_held(held)
    {
    }
    void begin(const QString &, Answer answer) override
    {
        *m_held = true;
        answer(true);
    }
    void end() override { *m_held = false; }

private:
    bool *m_held;
};

/// The store at fixtureNow(), with a keep-awake controller whose inhibitor is only recorded.
struct Harness : test::RecordedStore {
    bool inhibitorHeld = false;
    std::unique_ptr<CaffeineController> caffeine;

    Harness()
        : RecordedStore(fixtureNow())
    {
        caffeine = std::make_unique<CaffeineController>(std::make_unique<FakeKeepAwake>(&inhibitorHeld));
    }
};

/// Test helpers shared by the popover tests.

template <typename T = QWidget>
inline T *child(const QObject *parent, const QString &name)
{
    return parent->findChild<T *>(name);
}

inline QString labelText(const QObject *parent, const QString &name)
{
    const auto *label = child<QLabel>(parent, name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

inline QString metricValue(const QObject *card, const QString &metric)
{
    const QWidget *box = child(card, metric);
    return box ? labelText(box, QStringLiteral("metricValue")) : QStringLiteral("<missing %1>").arg(metric);
}

inline QColor textColor(const QObject *parent, const QString &name)
{
    const auto *label = child<QLabel>(parent, name);
    return label ? label->palette().color(QPalette::WindowText) : QColor();
}

/// How many pixels of the widget's rendering are within a small distance of `color`.
inline int pixelsOf(QWidget *widget, const QColor &color)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgb(image.pixel(x, y));
            if (std::abs(c.red() - color.red()) <= 2 && std::abs(c.green() - color.green()) <= 2
                && std::abs(c.blue() - color.blue()) <= 2)
                ++count;
        }
    }
    return count;
}

/// Drains deferred deletions so a replaced tab view is really gone.
inline void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

inline QAbstractButton *segment(const PopoverView &popover, const QString &title)
{
    return child<QAbstractButton>(&popover, QStringLiteral("tabPicker_") + title);
}

} // namespace tokavane::overviewtest
