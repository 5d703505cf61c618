// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/popover/Analytics.h"

#include <QWidget>

class QChart;
class QChartView;
class QGraphicsRectItem;
class QLabel;
class QVBoxLayout;

namespace tokavane
{

class HeatmapView;
class MachineScopePicker;
class SurfaceCard;
class SegmentedControl;
class UsageStore;

/// The Dashboard tab: the range picker; today's tokens, the range's tokens and their cost at API list prices; the
/// stacked daily bar chart over the range; the range's tokens and cost per model and per project folder; the year
/// heatmap. Only reads the store; the range starts at 30 days every time the view is built.
class DashboardView : public QWidget
{
    Q_OBJECT
public:
    explicit DashboardView(UsageStore *store, QWidget *parent = nullptr);
    ~DashboardView() override;

    /// The days every figure but today's covers: 7, 30 or 180.
    int range() const { return m_range; }

private:
    void setRange(int range);
    void redraw();
    void redrawFigures();
    void redrawChart();
    void redrawModels();
    void redrawProjects();
    void redrawHeatmap();
    void redrawMachines();
    void placeTodayBand();
    Analytics::RangeQuery query() const;

    UsageStore *m_store;
    int m_range = 30;
    MachineScopePicker *m_scope = nullptr;
    /// The store's states in the chosen scope, taken at each redraw.
    std::vector<ProviderState> m_states;
    SegmentedControl *m_rangePicker = nullptr;
    QLabel *m_todayValue = nullptr;
    QLabel *m_totalTitle = nullptr;
    QLabel *m_totalValue = nullptr;
    QLabel *m_costValue = nullptr;
    QLabel *m_unpricedNote = nullptr;
    QLabel *m_priceProblems = nullptr;
    QChartView *m_chartView = nullptr;
    QLabel *m_emptyNote = nullptr;
    /// Behind today's bar.
    QGraphicsRectItem *m_todayBand = nullptr;
    int m_dayCount = 0;
    QVBoxLayout *m_modelRows = nullptr;
    QVBoxLayout *m_projectRows = nullptr;
    HeatmapView *m_heatmap = nullptr;
    SurfaceCard *m_machinesCard = nullptr;
    QVBoxLayout *m_machineRows = nullptr;
};

} // namespace tokavane
