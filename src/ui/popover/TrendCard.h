// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/ProviderState.h"
#include "ui/charts/ChartPoint.h"
#include "ui/popover/SurfaceCard.h"

#include <vector>

class QChart;
class QChartView;
class QLabel;

namespace tokavane
{

/// The Overview's 30-day chart: one line per service through its daily tokens, with a chevron that says the
/// card opens the Dashboard. The button around it belongs to the Overview.
class TrendCard : public SurfaceCard
{
    Q_OBJECT
public:
    explicit TrendCard(const std::vector<ProviderState> &states, QWidget *parent = nullptr);

    /// Redraws the lines from new states.
    void setStates(const std::vector<ProviderState> &states);

    /// What is plotted: per state in order, one point per day of its last30Days, oldest first; nothing is
    /// filtered, sorted or summed.
    static std::vector<ChartPoint> points(const std::vector<ProviderState> &states);
    const std::vector<ChartPoint> &points() const { return m_points; }

    QChart *chart() const { return m_chart; }

private:
    std::vector<ChartPoint> m_points;
    QChart *m_chart;
    QChartView *m_chartView;
    QLabel *m_emptyNote = nullptr;
    QWidget *m_legend = nullptr;
};

} // namespace tokavane
