// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/DashboardView.h"

#include "core/Saturating.h"
#include "store/Preferences.h"
#include "store/UsageStore.h"
#include "ui/Formatting.h"
#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"
#include "ui/charts/ChartStyle.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/HeatmapView.h"
#include "ui/popover/MachineScope.h"
#include "ui/popover/SegmentedControl.h"
#include "ui/popover/SharedFigures.h"
#include "ui/popover/SlimScrollBar.h"
#include "ui/popover/SurfaceCard.h"
#include "ui/popover/TextStyle.h"

#include <QAbstractButton>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QDir>
#include <QFrame>
#include <QGraphicsLayout>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QPainter>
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

    // The label belongs to `parent`, the card it heads; the caller still has to put it into that
    // card's layout.
    QLabel *cardTitle(const QString &text, QWidget *parent)
    {
        auto *title = new QLabel(text, parent);
        title->setFont(TextStyle::headline());
        return title;
    }

    /// One figure: the value in the headline font over its title in caption2, centred.
    QWidget *summaryMetric(const QString &title, const QString &valueName, QLabel **value, QWidget *parent)
    {
        // The box owns everything made here. `*value` is handed out because redrawFigures()
        // rewrites its text later, while the caption is reached by name instead.
        auto *box = new QWidget(parent);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        *value = new QLabel(box);
        (*value)->setObjectName(valueName);
        (*value)->setFont(TextStyle::headline());
        (*value)->setAlignment(Qt::AlignCenter);
        auto *caption = new QLabel(title, box);
        // The "Title" suffix is a contract: the constructor finds the range total's caption by it,
        // and redrawFigures() uses it to pair a value with its caption. With "rangeTotalValue" the
        // caption is "rangeTotalValueTitle".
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
        // With no frame shape, the filled Window colour is all there is to see of the divider;
        // without the fill it would take up its one pixel and show nothing.
        divider->setAutoFillBackground(true);
        QPalette palette = divider->palette();
        palette.setColor(QPalette::Window, TokavaneTheme::line());
        divider->setPalette(palette);
        return divider;
    }

    /// A round step (1, 2 or 5 times a power of ten) that splits `max` into about four intervals.
    std::int64_t niceStep(std::int64_t max)
    {
        // Raising `max` to at least 4 keeps `raw` at 1 or more, so the logarithm is never taken of
        // zero and the step is never below 1. redrawChart() divides by the step and counts up by
        // it, so it relies on that.
        const double raw = double(std::max<std::int64_t>(max, 4)) / 4.0;
        const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
        // For a `max` of 1300, `raw` is 325 and `magnitude` 100; 100 and 200 fall short, so the
        // step is 500. Taking the first factor that reaches `raw` keeps the number of intervals at
        // four or fewer for larger values.
        for (double factor : { 1.0, 2.0, 5.0, 10.0 }) {
            if (factor * magnitude >= raw)
                return std::int64_t(factor * magnitude);
        }
        // `raw` lies below ten times `magnitude` except for rounding in the logarithm and the
        // power, so the loop normally returns by its last factor; this covers the rounding.
        return std::int64_t(10 * magnitude);
    }

} // namespace

// Builds the widgets once, from the range picker at the top to the heatmap at the bottom, then
// connects the store and draws. Later changes refill the labels, the chart and the row layouts and
// leave the cards standing. Qt parents own the widgets, so the members are plain pointers into
// that tree.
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
    // The segments follow the order of dashboardRanges, because the handler below turns the
    // picker's index straight back into an element of that array: index 2 is "6M" and gives 180
    // days.
    for (int days : Analytics::dashboardRanges)
        labels << Analytics::rangeLabel(days);
    m_rangePicker = new SegmentedControl(QStringLiteral("rangePicker"), labels, 1, content);
    m_rangePicker->setAccessibleName(tr("Range"));
    rangeLabel->setBuddy(m_rangePicker->segment(0));
    pickerRow->addWidget(m_rangePicker, 1);
    column->addLayout(pickerRow);
    m_scope = new MachineScopePicker(m_store, content);
    column->addWidget(m_scope);
    // A change of scope changes which states are shown, so it needs the full redraw(); a change of
    // range works on the states already held and goes through setRange().
    connect(m_scope, &MachineScopePicker::scopeChanged, this, &DashboardView::redraw);
    connect(m_rangePicker, &SegmentedControl::currentIndexChanged, this,
        [this](int index) { setRange(Analytics::dashboardRanges[std::size_t(index)]); });

    // Figures card.
    auto *figures = new SurfaceCard(content);
    figures->setObjectName(QStringLiteral("figuresCard"));
    figures->setAccessibleName(tr("Usage figures"));
    auto *figuresRow = new QHBoxLayout(figures);
    figuresRow->setContentsMargins(0, 12, 0, 12);
    figuresRow->setSpacing(0);
    figuresRow->addWidget(
        summaryMetric(tr("Today Tokens"), QStringLiteral("todayTokensValue"), &m_todayValue, figures), 1);
    figuresRow->addWidget(verticalDivider(figures), 0, Qt::AlignVCenter);
    QWidget *total
        = summaryMetric(Analytics::rangeTotalTitle(m_range), QStringLiteral("rangeTotalValue"), &m_totalValue, figures);
    // Kept because this caption changes with the range, unlike the other two. The lookup depends
    // on the name summaryMetric() gives it, and redrawFigures() uses the pointer without a check.
    m_totalTitle = total->findChild<QLabel *>(QStringLiteral("rangeTotalValueTitle"));
    figuresRow->addWidget(total, 1);
    figuresRow->addWidget(verticalDivider(figures), 0, Qt::AlignVCenter);
    // The cost is what the tokens would cost through the API at its list prices, not what a plan bills.
    QWidget *cost = summaryMetric(tr("API list price"), QStringLiteral("listPriceValue"), &m_costValue, figures);
    m_unpricedNote = new QLabel(cost);
    m_unpricedNote->setObjectName(QStringLiteral("unpricedTokensNote"));
    m_unpricedNote->setFont(TextStyle::caption2());
    m_unpricedNote->setAlignment(Qt::AlignCenter);
    TextStyle::makeSecondary(m_unpricedNote);
    m_unpricedNote->hide();
    // Index 1 puts the note between the value and its caption. The cast holds because
    // summaryMetric() lays its box out with a QVBoxLayout; a different layout there would break
    // this line.
    static_cast<QVBoxLayout *>(cost->layout())->insertWidget(1, m_unpricedNote);
    figuresRow->addWidget(cost, 1);
    column->addWidget(figures);
    m_priceProblems = new QLabel(content);
    m_priceProblems->setObjectName(QStringLiteral("priceProblemsLabel"));
    m_priceProblems->setFont(TextStyle::caption());
    m_priceProblems->setWordWrap(true);
    m_priceProblems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette warning = m_priceProblems->palette();
    warning.setColor(QPalette::WindowText, TokavaneTheme::warning());
    m_priceProblems->setPalette(warning);
    m_priceProblems->hide();
    column->addWidget(m_priceProblems);

    // Chart card.
    auto *chartCard = new SurfaceCard(content);
    chartCard->setObjectName(QStringLiteral("chartCard"));
    auto *chartColumn = new QVBoxLayout(chartCard);
    chartColumn->setContentsMargins(13, 13, 13, 13);
    chartColumn->setSpacing(8);
    chartColumn->addWidget(cardTitle(tr("Token Dashboard"), chartCard));
    // Made without a parent: the QChartView below takes ownership of the chart and puts it into
    // its scene.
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
    // Below the chart's own level, so the bars are drawn over the band. It shows through because
    // the chart's background and plot area background are switched off above.
    m_todayBand->setZValue(-1);
    m_todayBand->hide();
    // The chart has a scene only once the view holds it, so this has to come after the QChartView
    // is made. The scene owns the band, which is not part of the chart and therefore survives the
    // clearing in redrawChart().
    chart->scene()->addItem(m_todayBand);
    // The band is placed in pixels, so it has to follow when the plot area moves, for example on a
    // resize or when wider axis labels take room from the plot.
    connect(chart, &QChart::plotAreaChanged, this, [this] { placeTodayBand(); });
    QWidget *legend = ChartStyle::makeLegend(chartCard);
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
    // Nesting the row layout in the card's layout is also what lets redrawModels() get the card
    // back through m_modelRows->parentWidget() as the parent of new rows. The project rows work
    // the same way.
    modelsColumn->addLayout(m_modelRows);
    column->addWidget(modelsCard);

    // Projects card: the folders the sessions ran in, most first.
    auto *projectsCard = new SurfaceCard(content);
    projectsCard->setObjectName(QStringLiteral("projectsCard"));
    auto *projectsColumn = new QVBoxLayout(projectsCard);
    projectsColumn->setContentsMargins(13, 13, 13, 13);
    projectsColumn->setSpacing(8);
    projectsColumn->addWidget(cardTitle(tr("Tokens by Project"), projectsCard));
    m_projectRows = new QVBoxLayout;
    m_projectRows->setSpacing(6);
    projectsColumn->addLayout(m_projectRows);
    column->addWidget(projectsCard);

    // Machines card: each machine's tokens of the last 30 days, while usage is shared.
    m_machinesCard = new SurfaceCard(content);
    m_machinesCard->setObjectName(QStringLiteral("machinesCard"));
    auto *machinesColumn = new QVBoxLayout(m_machinesCard);
    machinesColumn->setContentsMargins(13, 13, 13, 13);
    machinesColumn->setSpacing(8);
    auto *machinesTitle = cardTitle(tr("Tokens by Machine"), m_machinesCard);
    machinesTitle->setObjectName(QStringLiteral("machinesCardTitle"));
    machinesColumn->addWidget(machinesTitle);
    auto *machinesSpan = new QLabel(tr("Last 30 days, both services"), m_machinesCard);
    machinesSpan->setObjectName(QStringLiteral("machinesCardSpan"));
    machinesSpan->setFont(TextStyle::caption());
    TextStyle::makeSecondary(machinesSpan);
    machinesColumn->addWidget(machinesSpan);
    m_machineRows = new QVBoxLayout;
    m_machineRows->setSpacing(6);
    machinesColumn->addLayout(m_machineRows);
    column->addWidget(m_machinesCard);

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

    // Takes up spare height below the last card, so the cards stay together at the top when the
    // view is taller than they are.
    column->addStretch(1);

    // New prices need the full redraw() as well, since the costs of the figures, models and
    // projects are worked out anew from the price table each time. The machine rows carry no cost
    // and come from a separate list, so they have their own signal.
    connect(m_store, &UsageStore::statesChanged, this, &DashboardView::redraw);
    connect(m_store, &UsageStore::pricesChanged, this, &DashboardView::redraw);
    connect(m_store, &UsageStore::sharedMachinesChanged, this, &DashboardView::redrawMachines);
    // The share folder decides whether the machines card is visible at all, so setting or clearing
    // it has to redraw the card even when the list of machines stays the same.
    connect(&m_store->preferences(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(Preferences::shareFolderKey))
            redrawMachines();
    });
    // Comes last because the two calls write into nearly all the widgets made above and read the
    // states through m_scope.
    redraw();
    redrawMachines();
}

// Nothing made in the constructor needs deleting by hand: the widgets go with their parents, and
// the today band goes with the chart's scene.
DashboardView::~DashboardView() = default;

// Redraws what depends on the range, from the states redraw() last stored. The heatmap always
// covers a year and the machines card 30 days, so both are left alone. Choosing the current range
// again does nothing.
void DashboardView::setRange(int range)
{
    if (range == m_range)
        return;
    // Has to be set before the redraws, which read it directly or through query().
    m_range = range;
    redrawFigures();
    redrawChart();
    redrawModels();
    redrawProjects();
}

// Takes a fresh copy of the states in scope and redraws what is derived from them. The machine
// rows are not among them; they are drawn from the store's shared machines by redrawMachines().
void DashboardView::redraw()
{
    // Comes first: the calls below read m_states and would otherwise draw the previous scope or an
    // outdated reading.
    m_states = m_scope->states();
    redrawFigures();
    redrawChart();
    redrawModels();
    redrawProjects();
    redrawHeatmap();
}

// Bundles the chosen range with the store's present time, calendar and prices. It is built anew
// for each use, so a redraw after midnight works with the new day.
Analytics::RangeQuery DashboardView::query() const
{
    Analytics::RangeQuery query;
    query.range = m_range;
    query.now = m_store->now();
    query.calendar = m_store->calendar();
    // Points at the store's own table rather than a copy, so a query is meant to be used at once
    // and not kept across a change of prices.
    query.prices = &m_store->prices();
    return query;
}

// Writes the three figures, their accessible names and tooltip, and the price problems. Token
// figures without a known history read as a dash, and the cost follows the same idea, so an unread
// log is not mistaken for zero use.
void DashboardView::redrawFigures()
{
    const auto &states = m_states;
    m_todayValue->setText(Analytics::knownTokenText(states, Analytics::todayTotal(states)));
    m_totalTitle->setText(Analytics::rangeTotalTitle(m_range));
    m_totalValue->setText(Analytics::knownTokenText(states, Analytics::rangeTotal(states, m_range)));
    // Each figure reads as one "title: value" to assistive technologies.
    const auto nameFigure = [](QLabel *value, const QString &text) {
        // Value and caption are children of one box, so the caption is found from the value's name
        // plus "Title". The box carries the joined text, for example "Today Tokens: 11.1K".
        const auto *title = value->parentWidget()->findChild<QLabel *>(value->objectName() + QStringLiteral("Title"));
        value->parentWidget()->setAccessibleName(
            tr("%1: %2", "a figure's title and value").arg(title ? title->text() : QString(), text));
    };
    // Runs after the texts and the range's caption have been set, since the name is put together
    // from what the labels hold at that moment.
    nameFigure(m_todayValue, m_todayValue->text());
    nameFigure(m_totalValue, m_totalValue->text());
    const std::optional<Cost> cost = Analytics::rangeCost(states, query());
    const QString dash(QChar(0x2014));
    // No service at all costs nothing; a history not read yet (or kept without kinds) has no cost to show.
    const QString none = states.empty() ? Analytics::costText(Cost{}) : dash;
    // Passing 0 unpriced tokens makes costText() leave out its suffix, because the note below
    // shows that amount. A cost of $9.73 with 11.1K tokens unpriced reads "$9.73" here and "+
    // 11.1K unpriced tokens" in the note, while the accessible name keeps both in one text.
    m_costValue->setText(cost ? Analytics::costText(Cost{ cost->usd, 0 }) : none);
    m_costValue->setAccessibleName(cost ? Analytics::costText(*cost) : none);
    // Uses the accessible name rather than the visible text, so the unpriced amount is read out
    // too.
    nameFigure(m_costValue, m_costValue->accessibleName());
    m_unpricedNote->setVisible(cost && cost->unpricedTokens > 0);
    if (cost && cost->unpricedTokens > 0)
        m_unpricedNote->setText(tr("+ %1 unpriced tokens").arg(tokenText(cost->unpricedTokens)));
    // An empty date selects the wording without one, so the tooltip never ends up with a gap where
    // the date should be.
    const QString taken = QString::fromStdString(m_store->prices().pricesTakenOn());
    const QString about = taken.isEmpty()
        ? tr("What these tokens would cost through the API at its list prices; not what a subscription bills.")
        : tr("What these tokens would cost through the API at its list prices of %1; not what a subscription bills.")
              .arg(taken);
    const QString unpriced = cost && cost->unpricedTokens > 0
        ? u'\n' + tr("Tokens of models without a list price, or of no known kind, are left out.")
        : QString();
    // Set on the box, so it appears over the value, the note and the caption alike.
    m_costValue->parentWidget()->setToolTip(about + unpriced);

    QStringList problems;
    for (const std::string &problem : m_store->priceProblems())
        problems << QString::fromStdString(problem);
    // One problem per line. With none, the label is hidden and its place in the column closes up.
    m_priceProblems->setText(problems.join(u'\n'));
    m_priceProblems->setVisible(!problems.isEmpty());
}

// Rebuilds series and axes from nothing on each call: stack the points by day, then make a day
// axis and a token axis to fit. The view, the chart, the empty note and the today band are kept.
void DashboardView::redrawChart()
{
    QChart *chart = m_chartView->chart();
    // removeAllSeries() deletes the series with their bar sets, whereas removeAxis() only hands
    // the axis back to the caller, so each axis is deleted here. Without that, every redraw would
    // leave two axes behind.
    chart->removeAllSeries();
    for (QAbstractAxis *axis : chart->axes())
        chart->removeAxis(axis), delete axis;

    const std::vector<ChartPoint> points = Analytics::chartPoints(m_states, m_range);
    const QString emptyText = Analytics::emptyChartText(m_states, m_range);
    ChartStyle::setEmptyNote(m_emptyNote, emptyText);

    // Bars of the same date stack; days are the x positions in date order.
    std::vector<Instant> dates;
    dates.reserve(points.size());
    for (const ChartPoint &point : points)
        dates.push_back(point.date);
    // Each state brings its own point for a day, so the dates repeat: two states over 7 days give
    // 14 points but 7 dates. Sorting has to come before std::unique(), which drops neighbouring
    // duplicates only.
    std::sort(dates.begin(), dates.end());
    dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
    // Stored for placeTodayBand(), which can also run on its own when the plot area changes. It is
    // 0 when there are no points.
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
        // A reference into the map, so the set created below is stored under its provider and
        // found again for the next point. Sets join the series in the order their providers first
        // appear, which is the order in which they stack.
        QBarSet *&set = sets[point.provider];
        if (!set) {
            set = new QBarSet(point.provider);
            set->setColor(ChartStyle::seriesColor(point.provider));
            // A hairline of the card's surface between the two services' parts of a bar, where bars are wide
            // enough for it; at 180 days an outline would run into the neighbours.
            set->setPen(narrow ? QPen(Qt::NoPen) : QPen(TokavaneTheme::surface(), 1));
            // Every set gets one entry per date up front. A bar's position is its index in the
            // set, and the replace() below needs that index to exist; days without a point of this
            // provider stay at 0.
            for (std::size_t i = 0; i < dates.size(); ++i)
                set->append(0);
            series->append(set);
        }
        // `dates` holds the date of every point, so the search always lands on an exact match: a
        // point of the third day gets index 2.
        const auto at = std::size_t(std::lower_bound(dates.begin(), dates.end(), point.date) - dates.begin());
        // Adds to the entry instead of overwriting it, so two points of the same provider and day
        // are summed.
        set->replace(int(at), set->at(int(at)) + double(point.tokens));
        stacked[at] += point.tokens;
        // The scale has to fit the whole stack, not its largest part: 300 tokens of one service
        // and 200 of the other on one day make a bar of 500.
        dayMax = std::max(dayMax, stacked[at]);
    }
    chart->addSeries(series);

    // The day axis: each bar sits on its position, labelled by date (Analytics::dayLabels).
    auto *xAxis = new QCategoryAxis;
    xAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Bar i is centred on x = i, so half a position is added on either side to keep the outer bars
    // whole: 7 days run from -0.5 to 6.5. Without days the count is taken as 1, which keeps the
    // range from being empty.
    xAxis->setRange(-0.5, double(std::max<int>(m_dayCount, 1)) - 0.5);
    xAxis->setStartValue(-0.5);
    QStringList used;
    for (const Analytics::DayLabel &label : Analytics::dayLabels(dates, m_store->calendar(), m_range)) {
        // The axis keys its labels by text; a day of the month that comes round again gets an invisible twin.
        QString text = label.text;
        // append() ignores a label it already has, so without this the second "1" on the axis
        // would be missing. Each further repeat gets one more zero-width space.
        while (used.contains(text))
            text += QChar(0x200B);
        used << text;
        // Positions have to rise from call to call, because the axis ignores a category that does
        // not end beyond the one before; dayLabels() therefore has to list its days oldest first.
        xAxis->append(text, double(label.index));
    }
    xAxis->setLabelsFont(TextStyle::caption2());
    xAxis->setLabelsColor(TokavaneTheme::muted());
    xAxis->setLineVisible(true);
    xAxis->setLinePenColor(TokavaneTheme::line());
    xAxis->setGridLineVisible(false);
    xAxis->setVisible(m_dayCount > 0);
    chart->addAxis(xAxis, Qt::AlignBottom);
    // An axis can be attached once both it and the series belong to the chart, hence addSeries()
    // and addAxis() before this. Unattached, the bars would not follow the axis's range.
    series->attachAxis(xAxis);

    // The y axis keeps its labels and grid, with token texts at round steps; a chart without tokens has no scale
    // to show.
    auto *yAxis = new QCategoryAxis;
    yAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    const std::int64_t step = niceStep(dayMax);
    // Rounds the tallest day up to a whole number of steps, so the top label sits at the edge of
    // the plot: 1300 with a step of 500 gives 1500 and the labels 0, 500, 1000 and 1500. With no
    // tokens the rounding gives 0, and the step takes its place so the axis still has a height.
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
    // Called directly because plotAreaChanged is sent only when the plot's rectangle changes,
    // while a new range can change the width of a day within the same rectangle.
    placeTodayBand();
}

// Puts the band behind the last day's bar. It may be called at any moment of a rebuild, so it
// hides the band whenever there is no day, no usable plot area or no series to refer to.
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
    // Centred on the middle of the last day, which lies half a day in from the right edge. With 7
    // days on 350 pixels the band covers the last 50. With 180 days on 360 pixels a day is 2 wide
    // and the band 4, so it reaches one pixel past the day on either side.
    m_todayBand->setRect(QRectF(plot.right() - dayWidth / 2 - width / 2, plot.top(), width, plot.height()));
    m_todayBand->show();
}

namespace
{

    // Empties a row layout before it is refilled. The widgets are deleted on the spot, not later,
    // so a redraw must not be started from an event handler of a widget inside these rows.
    void clearRows(QVBoxLayout *rows)
    {
        while (QLayoutItem *item = rows->takeAt(0)) {
            // takeAt() passes the layout item to the caller, and the item does not own its widget,
            // so both are deleted. Rows have to be added as single widgets: the children of a
            // nested layout would be left behind.
            delete item->widget();
            delete item;
        }
    }

    // Stands in for the rows when a card has none. It goes into the same row layout, so the next
    // clearRows() removes it like any other row.
    QLabel *noneLabel(const QString &text, const QString &name, QWidget *parent)
    {
        auto *none = new QLabel(text, parent);
        none->setObjectName(name);
        none->setFont(TextStyle::caption());
        TextStyle::makeSecondary(none);
        return none;
    }

    /// A label that shows as much of its text as fits, with an ellipsis where it is cut.
    class ElidedLabel : public QLabel
    {
    public:
        ElidedLabel(const QString &text, Qt::TextElideMode mode, QWidget *parent)
            : QLabel(text, parent)
            , m_mode(mode)
        {
            setMinimumWidth(24);
            // Ignored makes the layout disregard the width of the full text. Otherwise a long
            // folder or model name would push the figures aside or widen the card instead of being
            // cut.
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }

    protected:
        // Replaces QLabel's painting altogether. The cut is worked out from the current width on
        // each paint, so it follows a resize, while text() keeps the full string. drawText() shows
        // the string as it is, without reading markup.
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setPen(palette().color(QPalette::WindowText));
            painter.setFont(font());
            const QString shown = fontMetrics().elidedText(text(), m_mode, contentsRect().width());
            painter.drawText(contentsRect(), int(alignment()), shown);
        }

    private:
        Qt::TextElideMode m_mode;
    };

    QLabel *figureLabel(const QString &text, const QString &name, int minimumWidth, bool strong, QWidget *row)
    {
        auto *label = new QLabel(text, row);
        label->setObjectName(name);
        label->setFont(strong ? TextStyle::caption(QFont::DemiBold) : TextStyle::caption());
        if (!strong)
            TextStyle::makeSecondary(label);
        // The fixed minimum together with right alignment makes the figures line up in columns,
        // although each row has its own layout. A longer text still widens its label, in that row
        // alone.
        label->setMinimumWidth(minimumWidth);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    }

} // namespace

// Replaces the rows with the models of the current scope and range, in the order modelRows()
// returns them.
void DashboardView::redrawModels()
{
    clearRows(m_modelRows);
    QWidget *card = m_modelRows->parentWidget();
    const std::vector<Analytics::ModelRow> rows = Analytics::modelRows(m_states, query());
    if (rows.empty()) {
        m_modelRows->addWidget(noneLabel(tr("No model usage in this range"), QStringLiteral("noModelsLabel"), card));
        return;
    }
    for (const Analytics::ModelRow &model : rows) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("modelRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(ChartStyle::makeSwatch(ChartStyle::seriesColor(model.provider), row, 10), 0, Qt::AlignVCenter);
        auto *name = new ElidedLabel(model.model, Qt::ElideRight, row);
        name->setObjectName(QStringLiteral("modelName"));
        name->setFont(TextStyle::caption());
        name->setToolTip(model.model);
        line->addWidget(name, 1);
        auto *service = new QLabel(providerName(model.provider), row);
        service->setObjectName(QStringLiteral("modelService"));
        service->setFont(TextStyle::caption2());
        TextStyle::makeSecondary(service);
        line->addWidget(service);
        // The narrow column gets the short form, where a "+" marks unpriced tokens; the accessible
        // name below spells the amount out when a cost is known.
        const QString cost = Analytics::shortCostText(model.cost, model.tokens);
        line->addWidget(figureLabel(tokenText(model.tokens), QStringLiteral("modelTokens"), 46, true, row));
        line->addWidget(figureLabel(cost, QStringLiteral("modelCost"), 50, false, row));
        line->addWidget(figureLabel(percentText(model.share * 100.0), QStringLiteral("modelShare"), 30, false, row));
        // All values go into one arg() call, which fills the places in a single pass. In a chain
        // of calls, a model name containing "%2" would itself be filled in by the next one.
        row->setAccessibleName(
            tr("%1, %2: %3 tokens, %4, %5")
                .arg(model.model, providerName(model.provider), tokenText(model.tokens),
                    model.cost ? Analytics::costText(*model.cost) : cost, percentText(model.share * 100.0)));
        m_modelRows->addWidget(row);
    }
}

// Replaces the rows with the project folders of the current scope and range, folding a long tail
// into a last line.
void DashboardView::redrawProjects()
{
    clearRows(m_projectRows);
    QWidget *card = m_projectRows->parentWidget();
    std::vector<Analytics::ProjectRow> rows = Analytics::projectRows(m_states, query(), QDir::homePath());
    if (rows.empty()) {
        m_projectRows->addWidget(
            noneLabel(tr("No project folders in this range"), QStringLiteral("noProjectsLabel"), card));
        return;
    }
    // The busiest folders by name, the rest added up in one line.
    constexpr std::size_t shown = 8;
    // Nine folders are all listed, since a line standing for a single folder would take as much
    // room as the folder itself. With ten, eight are listed and the last line reads "2 more
    // folders".
    if (rows.size() > shown + 1) {
        Analytics::ProjectRow rest;
        rest.folder = tr("%n more folders", nullptr, int(rows.size() - shown));
        // Has to finish before the resize below drops these rows. `path` and `providers` of the
        // sum stay empty, so its line shows no service marks and its tooltip falls back to the
        // text in `folder`.
        for (std::size_t i = shown; i < rows.size(); ++i) {
            rest.tokens = saturatingSum(rest.tokens, rows[i].tokens);
            rest.cost += rows[i].cost;
            rest.share += rows[i].share;
        }
        rows.resize(shown);
        rows.push_back(rest);
    }
    for (const Analytics::ProjectRow &project : rows) {
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("projectRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        // The services that ran there, one mark each, in the same place on every line.
        auto *marks = new QWidget(row);
        auto *markRow = new QHBoxLayout(marks);
        markRow->setContentsMargins(0, 0, 0, 0);
        markRow->setSpacing(2);
        for (Provider provider : { Provider::claude, Provider::codex }) {
            const bool ran
                = std::find(project.providers.begin(), project.providers.end(), provider) != project.providers.end();
            QWidget *swatch = ChartStyle::makeSwatch(ChartStyle::seriesColor(provider), marks, 8);
            QSizePolicy keep = swatch->sizePolicy();
            // A layout normally closes the gap of a hidden widget, which would move the second
            // mark into the first one's place on lines where only the second service ran.
            keep.setRetainSizeWhenHidden(true);
            swatch->setSizePolicy(keep);
            swatch->setVisible(ran);
            markRow->addWidget(swatch);
        }
        line->addWidget(marks, 0, Qt::AlignVCenter);
        auto *folder = new ElidedLabel(project.folder, Qt::ElideMiddle, row);
        folder->setObjectName(QStringLiteral("projectFolder"));
        folder->setFont(TextStyle::caption());
        // The tooltip gives the folder in full, without "~" and uncut. Records without a folder
        // have an empty path and show their label instead.
        folder->setToolTip(project.path.isEmpty() ? project.folder : project.path);
        line->addWidget(folder, 1);
        const QString cost = Analytics::shortCostText(project.cost, project.tokens);
        line->addWidget(figureLabel(tokenText(project.tokens), QStringLiteral("projectTokens"), 46, true, row));
        line->addWidget(figureLabel(cost, QStringLiteral("projectCost"), 50, false, row));
        line->addWidget(
            figureLabel(percentText(project.share * 100.0), QStringLiteral("projectShare"), 30, false, row));
        row->setAccessibleName(tr("%1: %2 tokens, %3, %4")
                                   .arg(project.folder, tokenText(project.tokens), Analytics::costText(project.cost),
                                       percentText(project.share * 100.0)));
        m_projectRows->addWidget(row);
    }
}

// Shows the year's days of all states in scope added together. The chosen range plays no part,
// which is why setRange() does not call this.
void DashboardView::redrawHeatmap()
{
    m_heatmap->setDays(Analytics::combinedDays(m_states), m_store->calendar());
}

} // namespace tokavane

namespace tokavane
{

// Lists the shared machines with their tokens and shares, independent of both the scope and the
// range picker. The old rows are cleared before the card may be hidden, so a hidden card keeps no
// outdated rows.
void DashboardView::redrawMachines()
{
    clearRows(m_machineRows);
    const std::vector<SharedFigures::MachineRow> rows = SharedFigures::machineRows(m_store->sharedMachines());
    // Only while sharing: without a folder there are no other machines to tell apart.
    const bool shown = !rows.empty() && !m_store->preferences().shareFolder().isEmpty();
    m_machinesCard->setVisible(shown);
    if (!shown)
        return;
    for (const SharedFigures::MachineRow &machine : rows) {
        auto *row = new QWidget(m_machinesCard);
        row->setObjectName(QStringLiteral("machineRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto *name = new ElidedLabel(machine.name, Qt::ElideRight, row);
        name->setObjectName(QStringLiteral("machineName"));
        // Names come from other machines' files: never read as markup.
        name->setTextFormat(Qt::PlainText);
        name->setFont(machine.isThisMachine ? TextStyle::caption(QFont::DemiBold) : TextStyle::caption());
        name->setToolTip(machine.name);
        line->addWidget(name, 1);
        if (machine.isThisMachine) {
            auto *mark = new QLabel(tr("This machine"), row);
            mark->setObjectName(QStringLiteral("thisMachineMark"));
            mark->setFont(TextStyle::caption2());
            QPalette accent = mark->palette();
            accent.setColor(QPalette::WindowText, TokavaneTheme::accent());
            mark->setPalette(accent);
            line->addWidget(mark);
        }
        // `skipped` holds the reason a machine's figures could not be read. Such a row shows "Not
        // read" in place of both figures, so it is not taken for a machine with 0 tokens, and
        // gives the reason in the tooltip and the accessible name.
        if (machine.skipped) {
            auto *skipped = figureLabel(tr("Not read"), QStringLiteral("machineSkipped"), 46, false, row);
            skipped->setToolTip(*machine.skipped);
            line->addWidget(skipped);
            row->setAccessibleName(tr("%1: not read, %2").arg(machine.name, *machine.skipped));
        } else {
            line->addWidget(figureLabel(tokenText(machine.tokens), QStringLiteral("machineTokens"), 46, true, row));
            line->addWidget(
                figureLabel(percentText(machine.share * 100.0), QStringLiteral("machineShare"), 30, false, row));
            // The two wordings are separate translatable texts, so that "this machine", visible as
            // a mark of its own in the row, is also part of what is read out.
            row->setAccessibleName(machine.isThisMachine
                    ? tr("%1 (this machine): %2 tokens, %3")
                          .arg(machine.name, tokenText(machine.tokens), percentText(machine.share * 100.0))
                    : tr("%1: %2 tokens, %3")
                          .arg(machine.name, tokenText(machine.tokens), percentText(machine.share * 100.0)));
        }
        m_machineRows->addWidget(row);
    }
}

} // namespace tokavane
