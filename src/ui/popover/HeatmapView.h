// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Calendar.h"
#include "core/DailyUsage.h"

#include <QAccessible>
#include <QColor>
#include <QWidget>

#include <cstdint>
#include <vector>

namespace tokavane
{

/// The year heatmap, laid out as a calendar: a column per week (the locale's first weekday at the top), a row per
/// weekday, the months named above their first week, a legend of the shades below and today outlined. Each day is a
/// rounded square in the accent colour at the day's heat intensity; hovering a cell shows its date and tokens, and
/// assistive technologies see one element per cell.
class HeatmapView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int cellSize = 5;
    static constexpr int spacing = 1;
    static constexpr int rows = 7;

    /// A month's name over the week column where the month begins.
    struct MonthLabel {
        int column = 0;
        QString text;
        friend bool operator==(const MonthLabel &, const MonthLabel &) = default;
    };

    explicit HeatmapView(QWidget *parent = nullptr);
    ~HeatmapView() override;

    /// Shows `days`; dates are labelled in `calendar`.
    void setDays(std::vector<DailyUsage> days, const Calendar &calendar);

    int cellCount() const;
    /// How many week columns the days span.
    int columnCount() const;
    /// The cell's week column and weekday row.
    QPoint cellPosition(int index) const;
    /// The months named above the grid, left to right; a month that begins too close to the next one to fit its name
    /// is left unnamed.
    std::vector<MonthLabel> monthLabels() const;
    /// The cell's square in widget coordinates.
    QRect cellRect(int index) const;
    /// The index of the cell under `pos`, or -1.
    int cellAt(const QPoint &pos) const;
    /// The accent colour at the cell's heat intensity.
    QColor cellColor(int index) const;
    /// The day's abbreviated date, e.g. for the accessible label.
    QString cellDateText(int index) const;
    /// `tokenText` of the day's tokens.
    QString cellValueText(int index) const;
    /// The hover text: date, ": ", tokens.
    QString cellToolTip(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void releaseAccessibleCells();
    /// The row of the first day, its weekday counted from the locale's first day of the week.
    int firstRow() const;
    QRect gridRect() const;
    friend class HeatmapAccessible;

    std::vector<DailyUsage> m_days;
    Calendar m_calendar = Calendar::utc();
    std::int64_t m_maxTokens = 1;
    /// Qt's weekday numbering, Monday = 1.
    int m_firstWeekday = 1;
    /// Interfaces handed out for the cells, created on first request and released on every change.
    std::vector<QAccessible::Id> m_cellIds;
};

} // namespace tokavane
