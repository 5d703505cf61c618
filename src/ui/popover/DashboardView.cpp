// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/DashboardView.h"

#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/charts/ChartStyle.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/HeatmapView.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TextStyle.h"

#include <QAbstractButton>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QScrollArea>
#include <QStackedBarSeries>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace tokavane
{

namespace
{

    QLabel *cardTitle(const QString &text, QWidget *parent)
    {
        auto *title = new QLabel(text, parent);
        title->setFont(TextStyle::headline());
        return title;
    }

    /// One figure: the value in the headline font over its title in caption2, centred.
    QWidget *summaryMetric(const QString &title, const QString &valueName, QLabel **value, QWidget *parent)
    {
        auto *box = new QWidget(parent);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        *value = new QLabel(box);
        (*value)->setObjectName(valueName);
        (*value)->setFont(TextStyle::headline());
        (*value)->setAlignment(Qt::AlignCenter);
        auto *caption = new QLabel(title, box);
        caption->setObjectName(valueName + QStringLiteral("Title"));
        caption->setFont(TextStyle::caption2());
        caption->setAlignment(Qt::AlignCenter);
        TextStyle::makeSecondary(caption);
        column->addWidget(*value);
        column->addWidget(caption);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return box;
    }

    QFrame *verticalDivider(QWidget *parent)
    {
        auto *divider = new QFrame(parent);
        divider->setFrameShape(QFrame::NoFrame);
        divider->setFixedSize(1, 34);
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, TokavaneTheme::line());
        divider->setPalette(palette);
        return divider;
    }

    /// A round step (1, 2 or 5 times a power of ten) that splits `max` into about four intervals.
    std::int64_t niceStep(std::int64_t max)
    {
        const double raw = double(std::max<std::int64_t>(max, 4)) / 4.0;
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        for (double factor : { 1.0, 2.0, 5.0, 10.0 }) {
            if (factor * magnitude >= raw)
                return std::int64_t(factor * magnitude);
        }
        return std::int64_t(10 * magnitude);
    }

} // namespace

DashboardView::DashboardView(UsageStore *store, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
{
    setObjectName(QStringLiteral("dashboardView"));

    auto *content = addScrollingContent(this, QStringLiteral("dashboard"))->widget();
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);

    // Range picker.
    auto *pickerRow = new QHBoxLayout;
    pickerRow->setSpacing(8);
    auto *rangeLabel = new QLabel(tr("Range"), content);
    rangeLabel->setObjectName(QStringLiteral("rangeLabel"));
    pickerRow->addWidget(rangeLabel);
    QStringList labels;
    for (int days : Analytics::dashboardRanges)
        labels << Analytics::rangeLabel(days);
    m_rangePicker = new SegmentedControl(QStringLiteral("rangePicker"), labels, 1, content);
    m_rangePicker->setAccessibleName(tr("Range"));
    rangeLabel->setBuddy(m_rangePicker->segment(0));
    pickerRow->addWidget(m_rangePicker, 1);
    column->addLayout(pickerRow);
    connect(m_rangePicker, &SegmentedControl::currentIndexChanged, this,
        [this](int index) { setRange(Analytics::dashboardRanges[std::size_t(index)]); });

    // Figures card.
    auto *figures = new SurfaceCard(content);
    figures->setObjectName(QStringLiteral("figuresCard"));
    auto *figuresRow = new QHBoxLayout(figures);
    figuresRow->setContentsMargins(0, 12, 0, 12);
    figuresRow->setSpacing(0);
    figuresRow->addWidget(
        summaryMetric(tr("Today Tokens"), QStringLiteral("todayTokensValue"), &m_todayValue, figures), 1);
    figuresRow->addWidget(verticalDivider(figures), 0, Qt::AlignVCenter);
    QWidget *total
        = summaryMetric(Analytics::rangeTotalTitle(m_range), QStringLiteral("rangeTotalValue"), &m_totalValue, figures);
    m_totalTitle = total->findChild<QLabel *>(QStringLiteral("rangeTotalValueTitle"));
    figuresRow->addWidget(total, 1);
    figuresRow->addWidget(verticalDivider(figures), 0, Qt::AlignVCenter);
    figuresRow->addWidget(
        summaryMetric(tr("Est. cost"), QStringLiteral("estimatedCostValue"), &m_costValue, figures), 1);
    column->addWidget(figures);

    // Chart card.
    auto *chartCard = new SurfaceCard(content);
    chartCard->setObjectName(QStringLiteral("chartCard"));
    auto *chartColumn = new QVBoxLayout(chartCard);
    chartColumn->setContentsMargins(13, 13, 13, 13);
    chartColumn->setSpacing(8);
    chartColumn->addWidget(cardTitle(tr("Token Dashboard"), chartCard));
    auto *chart = new QChart;
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    // Room above the plot for the top label of the y axis.
    chart->setMargins(QMargins(0, 8, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setAnimationOptions(QChart::NoAnimation);
    // The legend is a row of larger marks below the chart (the chart's own draws them a few pixels wide).
    chart->legend()->setVisible(false);
    m_chartView = new QChartView(chart, chartCard);
    m_chartView->setObjectName(QStringLiteral("tokenChart"));
    m_chartView->setAccessibleName(tr("Token Dashboard"));
    m_chartView->setRenderHint(QPainter::Antialiasing);
    m_chartView->setFixedHeight(220);
    m_chartView->setFrameShape(QFrame::NoFrame);
    m_chartView->setStyleSheet(QStringLiteral("background: transparent"));
    chartColumn->addWidget(m_chartView);
    m_emptyNote = ChartStyle::addEmptyNote(m_chartView);
    m_todayBand = new QGraphicsRectItem;
    m_todayBand->setPen(Qt::NoPen);
    QColor band = TokavaneTheme::line();
    band.setAlphaF(0.45f);
    m_todayBand->setBrush(band);
    m_todayBand->setZValue(-1);
    m_todayBand->hide();
    chart->scene()->addItem(m_todayBand);
    connect(chart, &QChart::plotAreaChanged, this, [this] { placeTodayBand(); });
    auto *legend = new QWidget(chartCard);
    legend->setObjectName(QStringLiteral("chartLegend"));
    auto *legendRow = new QHBoxLayout(legend);
    legendRow->setContentsMargins(0, 0, 0, 0);
    legendRow->setSpacing(6);
    legendRow->addStretch(1);
    for (Provider provider : { Provider::claude, Provider::codex }) {
        legendRow->addWidget(ChartStyle::makeSwatch(ChartStyle::seriesColor(provider), legend), 0, Qt::AlignVCenter);
        auto *name = new QLabel(providerName(provider), legend);
        name->setObjectName(QStringLiteral("legendLabel"));
        name->setFont(TextStyle::caption());
        TextStyle::makeSecondary(name);
        legendRow->addWidget(name, 0, Qt::AlignVCenter);
        legendRow->addSpacing(8);
    }
    legendRow->addStretch(1);
    chartColumn->addWidget(legend);
    column->addWidget(chartCard);

    // Models card: the tokens of the chosen range per model, most first.
    auto *modelsCard = new SurfaceCard(content);
    modelsCard->setObjectName(QStringLiteral("modelsCard"));
    auto *modelsColumn = new QVBoxLayout(modelsCard);
    modelsColumn->setContentsMargins(13, 13, 13, 13);
    modelsColumn->setSpacing(8);
    modelsColumn->addWidget(cardTitle(tr("Tokens by Model"), modelsCard));
    m_modelRows = new QVBoxLayout;
    m_modelRows->setSpacing(6);
    modelsColumn->addLayout(m_modelRows);
    column->addWidget(modelsCard);

    // Heatmap card.
    auto *heatmapCard = new SurfaceCard(content);
    heatmapCard->setObjectName(QStringLiteral("heatmapCard"));
    auto *heatmapColumn = new QVBoxLayout(heatmapCard);
    heatmapColumn->setContentsMargins(13, 13, 13, 13);
    heatmapColumn->setSpacing(8);
    heatmapColumn->addWidget(cardTitle(tr("Year Heatmap"), heatmapCard));
    m_heatmap = new HeatmapView(heatmapCard);
    heatmapColumn->addWidget(m_heatmap);
    column->addWidget(heatmapCard);

    column->addStretch(1);

    connect(m_store, &UsageStore::statesChanged, this, &DashboardView::redraw);
    redraw();
}

DashboardView::~DashboardView() = default;

void DashboardView::setRange(int range)
{
    if (range == m_range)
        return;
    m_range = range;
    redrawFigures();
    redrawChart();
    redrawModels();
}

void DashboardView::redraw()
{
    redrawFigures();
    redrawChart();
    redrawModels();
    redrawHeatmap();
}

void DashboardView::redrawFigures()
{
    const auto &states = m_store->states();
    m_todayValue->setText(Analytics::knownTokenText(states, Analytics::todayTotal(states)));
    m_totalTitle->setText(Analytics::rangeTotalTitle(m_range));
    m_totalValue->setText(Analytics::knownTokenText(states, Analytics::rangeTotal(states, m_range)));
    m_costValue->setText(
        Analytics::isAnyHistoryKnown(states) ? Analytics::hypotheticalCost(states) : QString(QChar(0x2014)));
}

void DashboardView::redrawChart()
{
    QChart *chart = m_chartView->chart();
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;

    const std::vector<ChartPoint> points = Analytics::chartPoints(m_store->states(), m_range);
    const QString emptyText = Analytics::emptyChartText(m_store->states(), m_range);
    ChartStyle::setEmptyNote(m_emptyNote, emptyText);

    // Bars of the same date stack; days are the x positions in date order.
    std::vector<Instant> dates;
    dates.reserve(points.size());
    for (const ChartPoint &point : points)
        dates.push_back(point.date);
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    m_dayCount = int(dates.size());

    auto *series = new QStackedBarSeries;
    // Over 6 months a day is under two pixels wide: bars that touch read as one histogram rather than as
    // faint antialiased stripes.
    const bool narrow = m_range > 60;
    series->setBarWidth(narrow ? 1.0 : 0.8);
    std::map<QString, QBarSet *> sets;
    std::int64_t dayMax = 0;
    std::vector<std::int64_t> stacked(dates.size(), 0);
    for (const ChartPoint &point : points) {
        QBarSet *&set = sets[point.provider];
        if (!set) {
            set = new QBarSet(point.provider);
            set->setColor(ChartStyle::seriesColor(point.provider));
            // A hairline of the card's surface between the two services' parts of a bar, where bars are wide
            // enough for it; at 180 days an outline would run into the neighbours.
            set->setPen(narrow ? QPen(Qt::NoPen) : QPen(TokavaneTheme::surface(), 1));
            for (std::size_t i = 0; i < dates.size(); ++i)
                set->append(0);
            series->append(set);
        }
        const auto at = std::size_t(std::lower_bound(dates.begin(), dates.end(), point.date) - dates.begin());
        set->replace(int(at), set->at(int(at)) + double(point.tokens));
        stacked[at] += point.tokens;
        dayMax = std::max(dayMax, stacked[at]);
    }
    chart->addSeries(series);

    // The day axis: each bar sits on its position, labelled by date (Analytics::dayLabels).
    auto *xAxis = new QCategoryAxis;
    xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    xAxis->setRange(-0.5, double(std::max<int>(m_dayCount, 1)) - 0.5);
    xAxis->setStartValue(-0.5);
    QStringList used;
    for (const Analytics::DayLabel &label : Analytics::dayLabels(dates, m_store->calendar(), m_range)) {
        // The axis keys its labels by text; a day of the month that comes round again gets an invisible twin.
        QString text = label.text;
        while (used.contains(text))
            text += QChar(0x200B);
        used << text;
        xAxis->append(text, double(label.index));
    }
    xAxis->setLabelsFont(TextStyle::caption2());
    xAxis->setLabelsColor(TokavaneTheme::muted());
    xAxis->setLineVisible(true);
    xAxis->setLinePenColor(TokavaneTheme::line());
    xAxis->setGridLineVisible(false);
    xAxis->setVisible(m_dayCount > 0);
    chart->addAxis(xAxis, Qt::AlignBottom);
    series->attachAxis(xAxis);

    // The y axis keeps its labels and grid, with token texts at round steps; a chart without tokens has no scale
    // to show.
    auto *yAxis = new QCategoryAxis;
    yAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const std::int64_t step = niceStep(dayMax);
    const std::int64_t top = std::max<std::int64_t>(step, (dayMax + step - 1) / step * step);
    yAxis->setRange(0, double(top));
    yAxis->setStartValue(0);
    if (dayMax > 0) {
        for (std::int64_t value = 0; value <= top; value += step)
            yAxis->append(tokenText(value), double(value));
    }
    yAxis->setLabelsFont(TextStyle::caption2());
    yAxis->setLabelsColor(TokavaneTheme::muted());
    yAxis->setLineVisible(false);
    yAxis->setGridLineColor(TokavaneTheme::line());
    yAxis->setGridLineVisible(dayMax > 0);
    chart->addAxis(yAxis, Qt::AlignRight);
    series->attachAxis(yAxis);
    placeTodayBand();
}

void DashboardView::placeTodayBand()
{
    QChart *chart = m_chartView->chart();
    const QRectF plot = chart->plotArea();
    if (m_dayCount == 0 || !plot.isValid() || chart->series().isEmpty()) {
        m_todayBand->hide();
        return;
    }
    // Today is the last position; its band is a day wide, and at least a few pixels where days are thinner.
    const double dayWidth = plot.width() / double(m_dayCount);
    const double width = std::max(dayWidth, 4.0);
    m_todayBand->setRect(QRectF(plot.right() - dayWidth / 2 - width / 2, plot.top(), width, plot.height()));
    m_todayBand->show();
}

void DashboardView::redrawModels()
{
    while (QLayoutItem *item = m_modelRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget *card = m_modelRows->parentWidget();
    const std::vector<Analytics::ModelRow> rows = Analytics::modelRows(m_store->states(), m_range);
    if (rows.empty()) {
        auto *none = new QLabel(tr("No model usage in this range"), card);
        none->setObjectName(QStringLiteral("noModelsLabel"));
        none->setFont(TextStyle::caption());
        TextStyle::makeSecondary(none);
        m_modelRows->addWidget(none);
        return;
    }
    for (const Analytics::ModelRow &model : rows) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("modelRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(ChartStyle::makeSwatch(ChartStyle::seriesColor(model.provider), row, 10), 0, Qt::AlignVCenter);
        auto *name = new QLabel(model.model, row);
        name->setObjectName(QStringLiteral("modelName"));
        name->setFont(TextStyle::caption());
        line->addWidget(name, 1);
        auto *service = new QLabel(providerName(model.provider), row);
        service->setObjectName(QStringLiteral("modelService"));
        service->setFont(TextStyle::caption2());
        TextStyle::makeSecondary(service);
        line->addWidget(service);
        auto *tokens = new QLabel(tokenText(model.tokens), row);
        tokens->setObjectName(QStringLiteral("modelTokens"));
        tokens->setFont(TextStyle::caption(QFont::DemiBold));
        tokens->setMinimumWidth(52);
        tokens->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(tokens);
        auto *share = new QLabel(percentText(model.share * 100.0), row);
        share->setObjectName(QStringLiteral("modelShare"));
        share->setFont(TextStyle::caption());
        TextStyle::makeSecondary(share);
        share->setMinimumWidth(34);
        share->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(share);
        row->setAccessibleName(tr("%1, %2: %3 tokens, %4")
                                   .arg(model.model, providerName(model.provider), tokenText(model.tokens),
                                       percentText(model.share * 100.0)));
        m_modelRows->addWidget(row);
    }
}

void DashboardView::redrawHeatmap()
{
    m_heatmap->setDays(Analytics::combinedDays(m_store->states()), m_store->calendar());
}

} // namespace tokavane
