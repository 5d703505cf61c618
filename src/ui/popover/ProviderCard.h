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

/// The Overview card of one service: its quota (percent used, reset, weekly window) or, without a quota,
/// its 30-day token total, with health and confidence badges. Built from one state; keeps no state of its own.
class ProviderCard : public SurfaceCard
{
    Q_OBJECT
public:
    /// `now` and `calendar` are what the relative reset times are measured against.
    ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar, QWidget *parent = nullptr);
    /// With the service's estimated window (Claude), shown below the 30-day figure: its tokens, reset countdown and
    /// pace, and, when the window has a reference, an estimated usage bar.
    ProviderCard(const ProviderState &state, Instant now, const Calendar &calendar,
        const std::optional<EstimatedWindow> &window, QWidget *parent = nullptr);

    const ProviderState &state() const { return m_state; }

    /// "Claude Code" or "ChatGPT".
    static QString subtitle(Provider provider);
    /// The quota's confidence; without a quota observed when the logs show tokens, else unknown.
    static MeasurementConfidence shownConfidence(const ProviderState &state);
    /// success for exact, accent for observed, muted for estimated and unknown.
    static QColor confidenceColor(MeasurementConfidence confidence);
    /// The raw value with its first letter capitalised: "Exact", "Observed", "Estimated", "Unknown".
    static QString confidenceLabel(MeasurementConfidence confidence);
    /// tokenText(`tokens`) when the history is known (Analytics::isHistoryKnown), else "—".
    static QString historyTokenText(const ProviderState &state, std::int64_t tokens);
    /// The 30-day token total, or "—" while the history is not known.
    static QString localTokenText(const ProviderState &state);
    /// "Not enabled", "Partial local scan" or "Local metadata".
    static QString historyText(const ProviderState &state);

private:
    QLayout *header();
    void addQuotaRows(const QuotaSnapshot &quota, Instant now, const Calendar &calendar);
    void addLocalRows(const std::optional<EstimatedWindow> &window, Instant now);
    void addEstimatedWindowRows(const EstimatedWindow &window, Instant now);
    QLabel *badge(const QString &text, const QColor &color, const QString &objectName);
    // Keeps QWidget::metric(PaintDeviceMetric) visible beside the card's own builder of that name.
    using QWidget::metric;
    QWidget *metric(const QString &title, const QString &value, const QString &objectName);
    QLabel *secondaryCaption(const QString &text, const QString &objectName);

    ProviderState m_state;
};

} // namespace tokavane
