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

/// The year heatmap: one rounded square per day, oldest first, 53 to a row, left to right,
/// painted in one pass. Each cell is the accent colour at the day's heat intensity; hovering a
/// cell shows its date and tokens, and assistive technologies see one element per cell.
class HeatmapView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int columns = 53;
    static constexpr int cellSize = 5;
    static constexpr int spacing = 2;

    explicit HeatmapView(QWidget *parent = nullptr);
    ~HeatmapView() override;

    /// Shows `days`; dates are labelled in `calendar`.
    void setDays(std::vector<DailyUsage> days, const Calendar &calendar);

    int cellCount() const;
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
    friend class HeatmapAccessible;

    std::vector<DailyUsage> m_days;
    Calendar m_calendar = Calendar::utc();
    std::int64_t m_maxTokens = 1;
    /// Interfaces handed out for the cells, created on first request and released on every change.
    std::vector<QAccessible::Id> m_cellIds;
};

} // namespace tokavane
