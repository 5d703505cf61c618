// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/popover/HeatmapView.h"

#include "ui/Formatting.h"
#include "ui/TokavaneTheme.h"
#include "ui/popover/Analytics.h"

#include <QAccessibleWidget>
#include <QDate>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolTip>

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
        if (v->m_cellIds.size() != std::size_t(v->cellCount()))
            v->m_cellIds.assign(std::size_t(v->cellCount()), 0);
        QAccessible::Id &id = v->m_cellIds[std::size_t(index)];
        if (id == 0)
            id = QAccessible::registerAccessibleInterface(new HeatmapCellAccessible(v, index));
        return QAccessible::accessibleInterface(id);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const HeatmapView *v = view();
        for (std::size_t i = 0; i < v->m_cellIds.size(); ++i) {
            if (v->m_cellIds[i] != 0 && QAccessible::accessibleInterface(v->m_cellIds[i]) == child)
                return int(i);
        }
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        HeatmapView *v = view();
        return child(v->cellAt(v->mapFromGlobal(QPoint(x, y))));
    }

private:
    HeatmapView *view() const { return static_cast<HeatmapView *>(widget()); }
};

namespace
{
    QAccessibleInterface *heatmapAccessibleFactory(const QString &className, QObject *object)
    {
        if (className == QLatin1String("tokavane::HeatmapView") && object && object->isWidgetType())
            return new HeatmapAccessible(static_cast<HeatmapView *>(object));
        return nullptr;
    }
} // namespace

HeatmapView::HeatmapView(QWidget *parent)
    : QWidget(parent)
{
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
    releaseAccessibleCells();
}

void HeatmapView::releaseAccessibleCells()
{
    for (QAccessible::Id id : m_cellIds) {
        if (id != 0)
            QAccessible::deleteAccessibleInterface(id);
    }
    m_cellIds.clear();
}

void HeatmapView::setDays(std::vector<DailyUsage> days, const Calendar &calendar)
{
    releaseAccessibleCells();
    m_days = std::move(days);
    m_calendar = calendar;
    m_maxTokens = Analytics::maxTokens(m_days);
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

int HeatmapView::cellCount() const
{
    return int(m_days.size());
}

QRect HeatmapView::cellRect(int index) const
{
    const int row = index / columns;
    const int column = index % columns;
    return QRect(column * (cellSize + spacing), row * (cellSize + spacing), cellSize, cellSize);
}

int HeatmapView::cellAt(const QPoint &pos) const
{
    if (pos.x() < 0 || pos.y() < 0)
        return -1;
    const int column = pos.x() / (cellSize + spacing);
    const int row = pos.y() / (cellSize + spacing);
    if (column >= columns)
        return -1;
    const int index = row * columns + column;
    if (index >= cellCount() || !cellRect(index).contains(pos))
        return -1;
    return index;
}

QColor HeatmapView::cellColor(int index) const
{
    QColor color = TokavaneTheme::accent();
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
    return tr("%1: %2", "a day and its tokens").arg(cellDateText(index), cellValueText(index));
}

QSize HeatmapView::sizeHint() const
{
    const int rows = (cellCount() + columns - 1) / columns;
    const int width = columns * cellSize + (columns - 1) * spacing;
    const int height = rows > 0 ? rows * cellSize + (rows - 1) * spacing : 0;
    return QSize(width, height);
}

QSize HeatmapView::minimumSizeHint() const
{
    return QSize(0, sizeHint().height());
}

bool HeatmapView::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int index = cellAt(help->pos());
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
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < cellCount(); ++i) {
        painter.setBrush(cellColor(i));
        painter.drawRoundedRect(QRectF(cellRect(i)), 2, 2);
    }
}

} // namespace tokavane
