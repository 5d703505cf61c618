// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QChart;
class QChartView;
class QGraphicsRectItem;
class QLabel;
class QVBoxLayout;

namespace tokavane
{

class HeatmapView;
class SegmentedControl;
class UsageStore;

/// The Dashboard tab: range picker, the three figures, the stacked daily bar chart over the
/// chosen range, the tokens per model over that range and the year heatmap. Only reads the store; the range starts at
/// 30 days every time the view is built.
class DashboardView : public QWidget
{
    Q_OBJECT
public:
    explicit DashboardView(UsageStore *store, QWidget *parent = nullptr);
    ~DashboardView() override;

    /// The days shown in the bar chart: 7, 30 or 180.
    int range() const { return m_range; }

private:
    void setRange(int range);
    void redraw();
    void redrawFigures();
    void redrawChart();
    void redrawModels();
    void redrawHeatmap();
    void placeTodayBand();

    UsageStore *m_store;
    int m_range = 30;
    SegmentedControl *m_rangePicker = nullptr;
    QLabel *m_todayValue = nullptr;
    QLabel *m_totalTitle = nullptr;
    QLabel *m_totalValue = nullptr;
    QLabel *m_costValue = nullptr;
    QChartView *m_chartView = nullptr;
    QLabel *m_emptyNote = nullptr;
    /// Behind today's bar.
    QGraphicsRectItem *m_todayBand = nullptr;
    int m_dayCount = 0;
    QVBoxLayout *m_modelRows = nullptr;
    HeatmapView *m_heatmap = nullptr;
};

} // namespace tokavane
