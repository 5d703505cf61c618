// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/charts/ChartStyle.h"

#include "ui/Presentation.h"
#include "ui/TokavaneTheme.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>

#include <chrono>
#include <cmath>

namespace tokavane::ChartStyle
{

// Holds the shared look of the charts: series colours, legend, lines, hidden axes, the note for an
// empty chart and the view. A chart is styled, given its series and only then its axes, because
// attachHiddenAxes() binds the series it finds at that moment. The note takes its font from the
// chart's legend, so styleChart() has to run before addEmptyNote(). Colours are read from the
// theme when an object is made and are stored in it, so a later change of look does not reach
// existing swatches, labels or lines.
QColor seriesColor(Provider provider)
{
    if (provider == Provider::codex)
        return TokavaneTheme::codex();
    // Two thirds claude, one third cream: the same warm hue, well apart in lightness from the Codex brown.
    const QColor base = TokavaneTheme::claude();
    const QColor paper = TokavaneTheme::cream();
    // Works on channels from 0 to 1: 0.6 in the base and 0.9 in the paper give 0.4 + 0.3 = 0.7.
    const auto mix = [](float a, float b) { return a * 2.0f / 3.0f + b / 3.0f; };
    return QColor::fromRgbF(
        mix(base.redF(), paper.redF()), mix(base.greenF(), paper.greenF()), mix(base.blueF(), paper.blueF()));
}

QColor seriesColor(const QString &provider)
{
    // A name that matches no service is not an error; it gets the neutral colour.
    const std::optional<Provider> service = providerNamed(provider);
    return service ? seriesColor(*service) : TokavaneTheme::muted();
}

namespace
{

    // A small square that paints itself in one fixed colour. It ignores the mouse, so clicks and
    // hovering reach the widget beneath.
    class Swatch : public QWidget
    {
    public:
        Swatch(const QColor &color, int size, QWidget *parent)
            : QWidget(parent)
            , m_color(color)
        {
            setObjectName(QStringLiteral("legendSwatch"));
            setFixedSize(size, size);
            setAttribute(Qt::WA_TransparentForMouseEvents);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(QPen(m_color.darker(125), 1));
            painter.setBrush(m_color);
            // A 1 px pen is centred on its path, so the half-pixel inset keeps the outline inside
            // the widget and sharp: at size 12 the path runs from 0.5 to 11.5.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2.5, 2.5);
        }

    private:
        QColor m_color;
    };

} // namespace

QWidget *makeSwatch(const QColor &color, QWidget *parent, int size)
{
    return new Swatch(color, size, parent);
}

QWidget *makeLegend(QWidget *parent)
{
    auto *legend = new QWidget(parent);
    legend->setObjectName(QStringLiteral("chartLegend"));
    auto *row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Pairs with the stretch after the loop; the two share the spare width and so centre the row.
    row->addStretch(1);
    for (Provider provider : { Provider::claude, Provider::codex }) {
        row->addWidget(makeSwatch(seriesColor(provider), legend), 0, Qt::AlignVCenter);
        auto *name = new QLabel(providerName(provider), legend);
        name->setObjectName(QStringLiteral("legendLabel"));
        QFont font = name->font();
        font.setPixelSize(10);
        name->setFont(font);
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, TokavaneTheme::muted());
        name->setPalette(palette);
        row->addWidget(name, 0, Qt::AlignVCenter);
        row->addSpacing(8);
    }
    row->addStretch(1);
    return legend;
}

qreal chartX(Instant t)
{
    // Today's millisecond counts are far below 2^53, so a double holds them exactly; anything
    // finer than a millisecond is cut off.
    return qreal(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

QLineSeries *makeLineSeries(const QString &name, const QColor &color)
{
    // Stops the build if the shared interpolation changes, since this function would otherwise go
    // on drawing straight lines without notice.
    static_assert(lineInterpolation == Interpolation::linear, "QLineSeries draws straight segments");
    // Made without a parent: the caller owns the series until it is added to a chart, which then
    // takes it over.
    auto *series = new QLineSeries;
    series->setName(name);
    QPen pen(color, 2.0);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    series->setPen(pen);
    series->setColor(color);
    series->setPointsVisible(false);
    return series;
}

void styleChart(QChart *chart)
{
    chart->setBackgroundVisible(false);
    chart->setPlotAreaBackgroundVisible(false);
    chart->setBackgroundRoundness(0);
    chart->setMargins(QMargins(0, 0, 0, 0));
    // The chart's layout has margins of its own besides those set above; both must be zero for the
    // plot to reach the edges.
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->setTitle(QString());
    chart->setAnimationOptions(QChart::NoAnimation);
    QLegend *legend = chart->legend();
    legend->setAlignment(Qt::AlignBottom);
    legend->setMarkerShape(QLegend::MarkerShapeCircle);
    legend->setLabelColor(TokavaneTheme::muted());
    legend->setBackgroundVisible(false);
    legend->setContentsMargins(0, 0, 0, 0);
    QFont font = legend->font();
    font.setPixelSize(10);
    legend->setFont(font);
}

qreal niceMaximum(qreal maxY)
{
    // Written as a negated comparison so that NaN is caught as well. Zero, negative and infinite
    // values also stop here, before the logarithm.
    if (!(maxY > 0) || !std::isfinite(maxY))
        return 1;
    // For 340 the logarithm is about 2.53, so the magnitude is 100. The steps 100, 200 and 250 are
    // too small, and 500 is returned.
    const qreal magnitude = std::pow(10.0, std::floor(std::log10(maxY)));
    for (qreal step : { 1.0, 2.0, 2.5, 5.0, 10.0 }) {
        if (step * magnitude >= maxY)
            return step * magnitude;
    }
    return 10 * magnitude;
}

void attachHiddenAxes(QChart *chart, qreal minX, qreal maxX, qreal maxY)
{
    const auto hide = [](QValueAxis *axis) {
        axis->setVisible(false);
        axis->setLineVisible(false);
        axis->setGridLineVisible(false);
        axis->setMinorGridLineVisible(false);
        axis->setLabelsVisible(false);
        axis->setTickCount(2);
    };
    auto *x = new QValueAxis;
    auto *y = new QValueAxis;
    hide(x);
    hide(y);
    // An axis must belong to the chart before a series can be attached to it; the chart also takes
    // ownership here.
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // Series added to the chart after this call are not bound to these axes.
    const auto series = chart->series();
    for (QAbstractSeries *s : series) {
        s->attachAxis(x);
        s->attachAxis(y);
    }
    updateHiddenAxes(chart, minX, maxX, maxY);
}

void updateHiddenAxes(QChart *chart, qreal minX, qreal maxX, qreal maxY)
{
    const auto horizontal = chart->axes(Qt::Horizontal);
    const auto vertical = chart->axes(Qt::Vertical);
    // A chart of one day has equal ends, which would give an empty range, so the end is moved 1 ms
    // on. Only the first axis of each direction is touched.
    if (!horizontal.isEmpty())
        horizontal.front()->setRange(minX, maxX > minX ? maxX : minX + 1);
    if (!vertical.isEmpty())
        vertical.front()->setRange(0.0, niceMaximum(maxY));
}

namespace
{

    void centreNote(QLabel *note, const QRectF &plotArea)
    {
        // The label must take the size of its current text first, because the centring below uses
        // its rectangle. Until the chart has a valid plot area, the note is centred in the whole
        // view.
        note->adjustSize();
        // The chart fills its view, so scene and view coordinates agree.
        const QRectF area = plotArea.isValid() ? plotArea : QRectF(note->parentWidget()->rect());
        note->move((area.center() - QRectF(note->rect()).center()).toPoint());
    }

} // namespace

QLabel *addEmptyNote(QChartView *view)
{
    auto *note = new QLabel(view);
    // The view needs its own object name before this call, as the name is copied once.
    note->setObjectName(view->objectName() + QStringLiteral("EmptyNote"));
    note->setFont(view->chart()->legend()->font());
    QPalette palette = note->palette();
    palette.setColor(QPalette::WindowText, TokavaneTheme::muted());
    note->setPalette(palette);
    note->setAttribute(Qt::WA_TransparentForMouseEvents);
    note->hide();
    // The note is the context object of the connection, so the connection ends with it and the
    // lambda never runs on a deleted label.
    QObject::connect(
        view->chart(), &QChart::plotAreaChanged, note, [note](const QRectF &area) { centreNote(note, area); });
    return note;
}

void setEmptyNote(QLabel *note, const QString &text)
{
    note->setText(text);
    // A new text has a new width, and the plot area may not change afterwards to trigger the
    // connection, so the note is centred here too.
    if (auto *view = qobject_cast<QChartView *>(note->parentWidget()))
        centreNote(note, view->chart()->plotArea());
    note->setVisible(!text.isEmpty());
}

QChartView *makeChartView(QChart *chart, QWidget *parent)
{
    auto *view = new QChartView(chart, parent);
    view->setRenderHint(QPainter::Antialiasing);
    view->setFrameShape(QFrame::NoFrame);
    view->setBackgroundBrush(Qt::NoBrush);
    // Let the card underneath show through.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    view->setPalette(palette);
    // The viewport is a separate widget that can fill its own background, which would cover the
    // card despite the transparent palette.
    view->viewport()->setAutoFillBackground(false);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setContentsMargins(0, 0, 0, 0);
    return view;
}

} // namespace tokavane::ChartStyle
