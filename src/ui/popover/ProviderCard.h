// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/Instant.h"
#include "core/MeasurementConfidence.h"
#include "store/EstimatedWindow.h"
#include "store/ProviderState.h"
#include "ui/popover/SurfaceCard.h"

#include <QColor>
#include <QString>

#include <cstdint>

class QLabel;
class QLayout;

namespace tokavane
{

/// The Overview card of one service, built around the one figure that binds: the quota's main window (percent used,
/// reset, then the weekly window), else Claude's estimated window while one runs, else the 30-day token total. One
/// badge says how far the figure can be trusted and one status line where it came from. Keeps no state of its own.
class ProviderCard : public SurfaceCard
{
    Q_OBJECT
public:
    /// What the card's large figure is.
    enum class Figure : std::uint8_t {
        quota, ///< the current quota (live, or recorded figures whose window has not reset)
        estimate, ///< Claude's estimated share of the running window
        tokens, ///< the 30-day token total
    };

    /// `now` and `calendar` are what the relative reset times are measured against.
    ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar, QWidget *parent = nullptr);
    /// With the service's estimated window (Claude), shown while no current quota is known and a window runs.
    ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar,
        const std::optional<EstimatedWindow> &window, QWidget *parent = nullptr);

    const ProviderState &state() const { return m_state; }

    /// "Claude Code" or "ChatGPT".
    static QString subtitle(Provider provider);
    /// Claude's weekly window when it is all its current figures hold (their 5-hour window has reset): the card then
    /// shows it below the estimate, not as its figure. Nothing otherwise.
    static const QuotaWindow *weekOnly(const ProviderState &state, Instant now);
    /// Which figure the card shows for `state` at `now`.
    static Figure figureOf(const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now);
    /// The confidence of the figure shown: the quota's; estimated for the estimate; else observed when the logs show
    /// tokens, unknown when they do not.
    static MeasurementConfidence shownConfidence(
        const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now);
    /// success for exact, accent for observed, muted for estimated and unknown.
    static QColor confidenceColor(MeasurementConfidence confidence);
    /// The raw value with its first letter capitalised: "Exact", "Observed", "Estimated", "Unknown".
    static QString confidenceLabel(MeasurementConfidence confidence);
    /// tokenText(`tokens`) when the history is known (Analytics::isHistoryKnown), else "—".
    static QString historyTokenText(const ProviderState &state, std::int64_t tokens);
    /// The 30-day token total, or "—" while the history is not known.
    static QString localTokenText(const ProviderState &state);
    /// The card's status line: where recorded figures came from and their age ("from Claude Code, 3 min ago"),
    /// else the state's detail.
    static QString statusText(const ProviderState &state, Instant now);
    /// What a screen reader says of the card first, its figure in words: "Claude, 41 percent of the 5-hour window,
    /// resets at 18:30", "Claude, an estimated 60 percent of your largest window, resets at 17:00", or "Codex,
    /// 1.2M tokens in the last 30 days".
    static QString spokenSummary(const ProviderState &state, const std::optional<EstimatedWindow> &window, Instant now,
        const Calendar &calendar);

private:
    QLayout *header(MeasurementConfidence confidence);
    void addQuotaRows(const QuotaSnapshot &quota, Instant now, const Calendar &calendar);
    void addEstimateRows(const EstimatedWindow &window, Instant now, const Calendar &calendar);
    void addTokenRows(const std::optional<EstimatedWindow> &window, Instant now, const Calendar &calendar);
    void addWeekRow(Instant now, const Calendar &calendar);
    void addStatusRow(Instant now, bool withTotal);
    QLayout *figureLine(const QString &figure, const QString &figureName, const QString &caption,
        const QString &captionName, const QString &right = {}, const QString &rightName = {});
    QLayout *windowRow(const CurrentUsageWindow &window, Instant now);
    QLabel *badge(const QString &text, const QColor &color, const QString &objectName);
    // Keeps QWidget::metric(PaintDeviceMetric) visible beside the card's own builder of that name.
    using QWidget::metric;
    QWidget *metric(const QString &title, const QString &value, const QString &objectName);
    QLabel *secondaryCaption(const QString &text, const QString &objectName);

    ProviderState m_state;
};

} // namespace tokavane
