// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/HeatmapView.h"

#include "ui/Formatting.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"
#include "ui/popover/TextStyle.h"

#include <QAccessibleWidget>
#include <QDate>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

#include <array>

namespace tokavane
{

namespace
{

    /// One heatmap cell for assistive technologies: the date as label, the tokens as value.
    class HeatmapCellAccessible : public QAccessibleInterface
    {
    public:
        HeatmapCellAccessible(HeatmapView *view, int index)
            : m_view(view)
            , m_index(index)
        {
        }

        // The view is held through a QPointer that turns null when the widget is destroyed, and
        // the index is checked against the current day count, since an assistive client may still
        // hold this interface after either has changed.
        bool isValid() const override { return m_view && m_index < m_view->cellCount(); }
        QObject *object() const override { return nullptr; }
        QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
        QAccessibleInterface *focusChild() const override { return nullptr; }
        QAccessibleInterface *childAt(int, int) const override { return nullptr; }
        QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
        QAccessibleInterface *child(int) const override { return nullptr; }
        int childCount() const override { return 0; }
        int indexOfChild(const QAccessibleInterface *) const override { return -1; }
        QString text(QAccessible::Text t) const override
        {
            if (!isValid())
                return {};
            switch (t) {
            case QAccessible::Name:
                return m_view->cellDateText(m_index);
            case QAccessible::Value:
                return m_view->cellValueText(m_index);
            default:
                return {};
            }
        }
        void setText(QAccessible::Text, const QString &) override { }
        QRect rect() const override
        {
            if (!isValid())
                return {};
            const QRect r = m_view->cellRect(m_index);
            // Accessibility clients work in screen coordinates, so only the corner is mapped; the
            // size stays the same.
            return QRect(m_view->mapToGlobal(r.topLeft()), r.size());
        }
        QAccessible::Role role() const override { return QAccessible::Cell; }
        QAccessible::State state() const override
        {
            QAccessible::State s;
            s.readOnly = true;
            return s;
        }

    private:
        QPointer<HeatmapView> m_view;
        int m_index;
    };

} // namespace

/// The heatmap for assistive technologies: a table whose children are the cells.
class HeatmapAccessible : public QAccessibleWidget
{
public:
    explicit HeatmapAccessible(HeatmapView *view)
        : QAccessibleWidget(view, QAccessible::Table, HeatmapView::tr("Year Heatmap"))
    {
    }

    int childCount() const override { return view()->cellCount(); }
    QAccessibleInterface *child(int index) const override
    {
        HeatmapView *v = view();
        if (index < 0 || index >= v->cellCount())
            return nullptr;
        // The id table is sized on first use, one slot per day with 0 meaning not yet created.
        // Days change only in setDays, which empties the table first, so resizing here drops no
        // live id.
        if (v->m_cellIds.size() != std::size_t(v->cellCount()))
            v->m_cellIds.assign(std::size_t(v->cellCount()), 0);
        QAccessible::Id &id = v->m_cellIds[std::size_t(index)];
        // Registering hands the cell object to Qt's accessibility cache, which then owns it. It
        // must be freed through its id, as releaseAccessibleCells does, and not with delete.
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new HeatmapCellAccessible(v, index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const HeatmapView *v = view();
        // Only cells already handed out by child() can match; slots still at 0 are skipped so that
        // the search creates nothing.
        for (std::size_t i = 0; i < v->m_cellIds.size(); ++i) {
            if (v->m_cellIds[i] != 0 && QAccessible::accessibleInterface(v->m_cellIds[i]) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        HeatmapView *v = view();
        // A point in a gap or outside the days gives -1 from cellAt, which child() turns into a
        // null interface.
        return child(v->cellAt(v->mapFromGlobal(QPoint(x, y))));
    }

private:
    HeatmapView *view() const { return static_cast<HeatmapView *>(widget()); }
};

namespace
{
    QAccessibleInterface *heatmapAccessibleFactory(const QString &className, QObject *object)
    {
        // The string must match the class's full meta-object name, namespace included. Returning
        // null for other classes lets Qt go on to its other factories.
        if (className == QLatin1String("tokavane::HeatmapView") && object && object->isWidgetType())
            return new HeatmapAccessible(static_cast<HeatmapView *>(object));
        return nullptr;
    }
} // namespace

HeatmapView::HeatmapView(QWidget *parent)
    : QWidget(parent)
{
    // A function-local static runs its initialiser once, so the factory is installed with the
    // first heatmap and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(heatmapAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("yearHeatmap"));
    setAccessibleName(tr("Year Heatmap"));
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

HeatmapView::~HeatmapView()
{
    // The cell interfaces live in Qt's cache and not in this widget's child tree, so they have to
    // be deleted explicitly here.
    releaseAccessibleCells();
}

void HeatmapView::releaseAccessibleCells()
{
    for (QAccessible::Id id : m_cellIds) {
        if (id != 0)
            QAccessible::deleteAccessibleInterface(id);
    }
    // An empty table makes child() build fresh interfaces for whatever days are shown next.
    m_cellIds.clear();
}

namespace
{

    /// The weekday of `t` in Qt's numbering: Monday = 1 to Sunday = 7.
    int qtWeekday(const Calendar &calendar, Instant t)
    {
        const unsigned weekday = calendar.civilDate(t).weekday;
        // The calendar counts Sunday as 0, while Qt counts it as 7; the other days agree.
        return weekday == 0 ? 7 : int(weekday);
    }

    QFont labelFont()
    {
        return TextStyle::caption2();
    }

    /// Room left of the grid for the weekday names.
    int weekdayGutter()
    {
        return QFontMetrics(labelFont()).horizontalAdvance(QStringLiteral("Wed")) + 5;
    }

    int monthRowHeight()
    {
        return QFontMetrics(labelFont()).height() + 2;
    }

    int legendRowHeight()
    {
        return QFontMetrics(labelFont()).height() + 6;
    }

    constexpr int pitch = HeatmapView::cellSize + HeatmapView::spacing;

    /// The intensities the legend shows, from an empty day to the busiest.
    constexpr std::array<double, 5> legendShades{ 0.08, 0.2, 0.4, 0.6, 1.0 };

} // namespace

void HeatmapView::setDays(std::vector<DailyUsage> days, const Calendar &calendar)
{
    // This comes before the days are replaced because the cached interfaces refer to cells by
    // index, and an index may mean another date afterwards.
    releaseAccessibleCells();
    m_days = std::move(days);
    m_calendar = calendar;
    m_maxTokens = Analytics::maxTokens(m_days);
    // The locale is read on every call, so a changed first weekday shows up with the next set of
    // days.
    m_firstWeekday = int(QLocale::system().firstDayOfWeek());
    // The number of week columns follows from the days, so the layout has to ask for the size hint
    // again.
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        // Tells assistive clients that the table's children have been replaced, so they fetch the
        // cells anew.
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

int HeatmapView::cellCount() const
{
    return int(m_days.size());
}

int HeatmapView::firstRow() const
{
    if (m_days.empty())
        return 0;
    // Adding 7 keeps the difference from going negative. For a Wednesday (3), a week starting on
    // Monday (1) gives row 2, and one starting on Sunday (7) gives (3 - 7 + 7) % 7 = 3.
    return (qtWeekday(m_calendar, m_days.front().date) - m_firstWeekday + 7) % 7;
}

int HeatmapView::columnCount() const
{
    // Rounds up to whole weeks, counting the blank cells above the first day: 365 days starting in
    // row 3 need (3 + 365 + 6) / 7 = 53 columns.
    return m_days.empty() ? 0 : (firstRow() + cellCount() + rows - 1) / rows;
}

QPoint HeatmapView::cellPosition(int index) const
{
    // The place comes from the index alone, so the days must be consecutive and in ascending
    // order; a missing date would shift all later ones to the wrong weekday. With the first day in
    // row 3, index 4 is at position 7: column 1, row 0.
    const int position = firstRow() + index;
    return QPoint(position / rows, position % rows);
}

QRect HeatmapView::gridRect() const
{
    // The last column and row have no gap after them, hence the subtracted spacing: 53 columns are
    // 53 * 6 - 1 = 317 pixels wide.
    return QRect(weekdayGutter(), monthRowHeight(), columnCount() * pitch - spacing, rows * pitch - spacing);
}

QRect HeatmapView::cellRect(int index) const
{
    const QPoint at = cellPosition(index);
    const QRect grid = gridRect();
    return QRect(grid.left() + at.x() * pitch, grid.top() + at.y() * pitch, cellSize, cellSize);
}

int HeatmapView::cellAt(const QPoint &pos) const
{
    const QRect grid = gridRect();
    if (!grid.contains(pos))
        return -1;
    const int column = (pos.x() - grid.left()) / pitch;
    const int row = (pos.y() - grid.top()) / pitch;
    // Inverts cellPosition. With the first day in row 3, column 0 and row 1 give 1 - 3 = -2, a
    // blank cell before the first day. The final cellRect test rejects the one-pixel gaps, which
    // the division counts as part of the cell before them.
    const int index = column * rows + row - firstRow();
    if (index < 0 || index >= cellCount() || !cellRect(index).contains(pos))
        return -1;
    return index;
}

std::vector<HeatmapView::MonthLabel> HeatmapView::monthLabels() const
{
    std::vector<MonthLabel> labels;
    const QFontMetrics metrics(labelFont());
    const QLocale locale = QLocale::system();
    for (int i = 0; i < cellCount(); ++i) {
        const CivilDate d = m_calendar.civilDate(m_days[std::size_t(i)].date);
        // A month is named over the column of its first day; the year's first, partial month over the first column.
        if (d.day != 1 && i != 0)
            continue;
        // A month starting in the top row labels its own column; one starting mid-week labels the
        // next, the first column whose top day is in that month. A 1st at column 4, row 3 is thus
        // named over column 5.
        const int column = cellPosition(i).x() + (d.day != 1 || cellPosition(i).y() == 0 ? 0 : 1);
        const QString text = locale.standaloneMonthName(int(d.month), QLocale::ShortFormat);
        // When the previous name would run into this one, the earlier name gives way. One removal
        // is enough, as the name before it already had room up to a nearer column.
        if (!labels.empty()
            && (column - labels.back().column) * pitch < metrics.horizontalAdvance(labels.back().text) + 2)
            labels.pop_back();
        // A month that starts partway through the last column would be named past the grid's edge,
        // so it gets no label.
        if (column < columnCount())
            labels.push_back({ column, text });
    }
    return labels;
}

QColor HeatmapView::cellColor(int index) const
{
    QColor color = TokavaneTheme::accent();
    // The day is shown through opacity alone, scaled against the busiest day that setDays stored.
    // The index must be that of an existing cell; it is not checked here.
    color.setAlphaF(float(Analytics::heatIntensity(m_days[std::size_t(index)].tokens, m_maxTokens)));
    return color;
}

QString HeatmapView::cellDateText(int index) const
{
    const CivilDate d = m_calendar.civilDate(m_days[std::size_t(index)].date);
    return QLocale::system().toString(QDate(d.year, int(d.month), int(d.day)), QLocale::ShortFormat);
}

QString HeatmapView::cellValueText(int index) const
{
    return tokenText(m_days[std::size_t(index)].tokens);
}

QString HeatmapView::cellToolTip(int index) const
{
    // Passing both texts to one arg() call fills the placeholders in a single pass, so a percent
    // sign in the date cannot be taken for one.
    return tr("%1: %2", "a day and its tokens").arg(cellDateText(index), cellValueText(index));
}

QSize HeatmapView::sizeHint() const
{
    if (m_days.empty())
        return QSize(0, 0);
    const QRect grid = gridRect();
    // QRect's right() and bottom() name the last pixel inside, so 1 is added to get a size.
    return QSize(grid.right() + 1, grid.bottom() + 1 + legendRowHeight());
}

QSize HeatmapView::minimumSizeHint() const
{
    // A minimum width of 0 lets a narrow layout shrink the view below its grid, while the height
    // is kept.
    return QSize(0, sizeHint().height());
}

bool HeatmapView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = cellAt(help->pos());
        // Passing the cell's rectangle makes Qt hide the tip once the pointer leaves that cell.
        if (index >= 0)
            QToolTip::showText(help->globalPos(), cellToolTip(index), this, cellRect(index));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void HeatmapView::paintEvent(QPaintEvent *)
{
    if (m_days.empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(labelFont());
    const QFontMetrics metrics(labelFont());
    const QRect grid = gridRect();

    painter.setPen(TokavaneTheme::muted());
    const QLocale locale = QLocale::system();
    // Every other weekday is named, as the rows are too close for all seven.
    for (int row = 0; row < rows; row += 2) {
        // Shifts to zero-based, wraps and shifts back. With Sunday (7) first, row 0 gives 6 % 7 +
        // 1 = 7 and row 2 gives 8 % 7 + 1 = 2, Tuesday.
        const int weekday = (m_firstWeekday - 1 + row) % 7 + 1;
        // A row is only 5 pixels high, so the box reaches 3 pixels beyond it on both sides, which
        // keeps the name centred on its row.
        const QRect rowRect(0, grid.top() + row * pitch - 3, grid.left() - 4, cellSize + 6);
        painter.drawText(
            rowRect, Qt::AlignRight | Qt::AlignVCenter, locale.standaloneDayName(weekday, QLocale::ShortFormat));
    }
    for (const MonthLabel &label : monthLabels())
        painter.drawText(QPoint(grid.left() + label.column * pitch, metrics.ascent()), label.text);

    painter.setPen(Qt::NoPen);
    for (int i = 0; i < cellCount(); ++i) {
        painter.setBrush(cellColor(i));
        painter.drawRoundedRect(QRectF(cellRect(i)), 1.5, 1.5);
    }
    // Today, the last day, outlined in ink.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(TokavaneTheme::ink(), 1.2));
    // The early return for no days makes the last index valid. Growing the square by half the
    // pen's width puts the stroke around the cell and not over its colour.
    painter.drawRoundedRect(QRectF(cellRect(cellCount() - 1)).adjusted(-0.6, -0.6, 0.6, 0.6), 1.8, 1.8);

    // The legend, right-aligned under the grid: "Less", the shades from an empty day to the busiest, "More".
    const int legendTop = grid.bottom() + 1 + 6;
    const QString less = tr("Less", "the heatmap legend's lightest shade");
    const QString more = tr("More", "the heatmap legend's darkest shade");
    const int swatches = int(legendShades.size()) * pitch - spacing;
    // Works back from the grid's right edge through both words, the swatches and two 4-pixel gaps,
    // so longer translations push the start to the left.
    int x = grid.right() + 1 - metrics.horizontalAdvance(more) - 4 - swatches - 4 - metrics.horizontalAdvance(less);
    // Centres the text's height on the swatch: with an ascent of 10 and a descent of 3, the
    // baseline lies (5 + 10 - 3) / 2 = 6 pixels below the swatch's top.
    const int baseline = legendTop + (cellSize + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(TokavaneTheme::muted());
    painter.drawText(QPoint(x, baseline), less);
    x += metrics.horizontalAdvance(less) + 4;
    painter.setPen(Qt::NoPen);
    for (double shade : legendShades) {
        QColor color = TokavaneTheme::accent();
        color.setAlphaF(float(shade));
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(x, legendTop, cellSize, cellSize), 1.5, 1.5);
        x += pitch;
    }
    // The loop leaves x one spacing past the last swatch; taking that back makes this gap 4
    // pixels, as counted in the starting position.
    x += 4 - spacing;
    painter.setPen(TokavaneTheme::muted());
    painter.drawText(QPoint(x, baseline), more);
    const QString busiest = tr("Busiest day: %1").arg(tokenText(m_maxTokens > 1 ? m_maxTokens : 0));
    painter.drawText(QPoint(grid.left(), baseline), busiest);
}

} // namespace tokavane
