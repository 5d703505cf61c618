// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/TrendCard.h"

#include "ui/Icons.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/charts/ChartStyle.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/TextStyle.h"

#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace tokavane
{

// Turns provider states into a small line chart. The states become one flat list of points, the
// points are grouped into lines, and their extent sets the ranges of the hidden axes. The
// constructor builds the widgets once and then goes through setStates(), the path later refreshes
// take too. A refresh with the same lines in the same order only swaps points; otherwise series
// and axes are rebuilt. When the analytics supply an empty-chart text, a note is shown in place of
// the chart.
std::vector<ChartPoint> TrendCard::points(const std::vector<ProviderState> &states)
{
    std::vector<ChartPoint> result;
    for (const ProviderState &state : states) {
        const QString name = providerName(state.provider);
        for (const DailyUsage &day : state.summary.last30Days)
            result.push_back(ChartPoint{ name, day.date, day.tokens });
    }
    return result;
}

TrendCard::TrendCard(const std::vector<ProviderState> &states, QWidget *parent)
    : SurfaceCard(parent)
    , m_chart(new QChart)
    , m_chartView(nullptr)
{
    setObjectName(QStringLiteral("trendCard"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(13, 13, 13, 13);
    column->setSpacing(8);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("30D Trend"), this);
    title->setObjectName(QStringLiteral("trendTitle"));
    title->setFont(TextStyle::headline());
    header->addWidget(title);
    header->addStretch(1);
    auto *chevron = new QLabel(this);
    chevron->setObjectName(QStringLiteral("trendChevron"));
    QColor tertiary = TokavaneTheme::ink();
    tertiary.setAlphaF(0.3f);
    chevron->setPixmap(Icons::pixmap(QStringLiteral("chevron.right"), tertiary, QSize(11, 11), devicePixelRatioF()));
    chevron->setProperty("symbol", QStringLiteral("chevron.right"));
    header->addWidget(chevron);
    column->addLayout(header);

    ChartStyle::styleChart(m_chart);
    // The legend is a row of larger marks below the lines.
    m_chart->legend()->setVisible(false);
    m_chartView = ChartStyle::makeChartView(m_chart, this);
    m_chartView->setObjectName(QStringLiteral("trendChart"));
    // With the legend row below, the card keeps the height it had with the chart's own legend inside.
    m_chartView->setFixedHeight(72);
    m_chartView->setAccessibleName(tr("30D Trend"));
    // Part of the button around the card: the button takes the keyboard, not the chart inside it.
    m_chartView->setFocusPolicy(Qt::NoFocus);
    m_chartView->viewport()->setFocusPolicy(Qt::NoFocus);
    column->addWidget(m_chartView);
    m_legend = ChartStyle::makeLegend(this);
    column->addWidget(m_legend);
    // With nothing to draw, one line says so in the chart's place.
    m_emptyNote = new QLabel(this);
    m_emptyNote->setObjectName(QStringLiteral("trendEmptyNote"));
    m_emptyNote->setFont(TextStyle::caption());
    TextStyle::makeSecondary(m_emptyNote);
    m_emptyNote->hide();
    column->addWidget(m_emptyNote);

    setStates(states);
}

void TrendCard::setStates(const std::vector<ProviderState> &states)
{
    m_points = points(states);
    const QString empty = Analytics::emptyChartText(states, 30);
    m_emptyNote->setText(empty);
    m_emptyNote->setVisible(!empty.isEmpty());
    m_chartView->setVisible(empty.isEmpty());
    m_legend->setVisible(empty.isEmpty());

    // One line per provider, through its days in list order.
    struct Line {
        QString name;
        QList<QPointF> points;
    };
    std::vector<Line> lines;
    qreal minX = std::numeric_limits<qreal>::max();
    qreal maxX = std::numeric_limits<qreal>::lowest();
    qreal maxY = 0;
    for (const ChartPoint &point : m_points) {
        if (lines.empty() || lines.back().name != point.provider)
            lines.push_back(Line{ point.provider, {} });
        const qreal x = ChartStyle::chartX(point.date);
        lines.back().points.append(QPointF(x, qreal(point.tokens)));
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        maxY = std::max(maxY, qreal(point.tokens));
    }
    if (m_points.empty()) {
        minX = 0;
        maxX = 1;
    }

    // Rebuilding series and axes is the expensive part of a chart; after a refresh the lines are usually the
    // same providers with new values, so only their points and the ranges change.
    const auto series = m_chart->series();
    bool sameLines = qsizetype(lines.size()) == series.size() && !m_chart->axes().isEmpty();
    for (std::size_t i = 0; sameLines && i < lines.size(); ++i)
        sameLines = series[qsizetype(i)]->name() == lines[i].name;
    if (sameLines) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            static_cast<QLineSeries *>(series[qsizetype(i)])->replace(lines[i].points);
        ChartStyle::updateHiddenAxes(m_chart, minX, maxX, maxY);
        return;
    }

    m_chart->removeAllSeries();
    const auto axes = m_chart->axes();
    for (QAbstractAxis *axis : axes) {
        m_chart->removeAxis(axis);
        delete axis;
    }
    for (const Line &line : lines) {
        QLineSeries *lineSeries = ChartStyle::makeLineSeries(line.name, ChartStyle::seriesColor(line.name));
        lineSeries->replace(line.points);
        m_chart->addSeries(lineSeries);
    }
    ChartStyle::attachHiddenAxes(m_chart, minX, maxX, maxY);
}

} // namespace tokavane
