// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/Instant.h"
#include "core/Provider.h"

#include <QColor>
#include <QString>

class QChart;
class QLabel;
class QChartView;
class QLineSeries;
class QValueAxis;
class QWidget;

namespace tokavane::ChartStyle
{

/// How the lines of a chart join their points.
enum class Interpolation {
    linear, ///< straight segments from day to day
    spline, ///< a smooth curve through every point
};

/// The one interpolation every line mark of the app uses. Straight segments never overshoot below zero or
/// invent a peak between two days, which matters for daily token counts.
inline constexpr Interpolation lineInterpolation = Interpolation::linear;

/// The fixed colour of a series by the provider's display name: "Codex" in codex (the accent), "Claude" in claude
/// lightened towards cream, so that the two browns stay apart side by side and in small marks; any other name in
/// muted.
QColor seriesColor(const QString &provider);
/// seriesColor() of a service.
QColor seriesColor(Provider provider);

/// A legend mark of a series: a 12 px rounded square in the series' colour, outlined a shade darker so a light fill
/// keeps its edge on the card. Named "legendSwatch".
QWidget *makeSwatch(const QColor &color, QWidget *parent = nullptr, int size = 12);
/// The legend of the services' series, centred in a row: a swatch and the service's name, Claude then Codex, in the
/// caption font and muted ink. Named "chartLegend". The charts' own legends draw their marks a few pixels wide, too
/// small to tell the two browns apart.
QWidget *makeLegend(QWidget *parent = nullptr);

/// The x value Qt Charts plots for an instant: milliseconds since 1970.
qreal chartX(Instant t);

/// A line series of `lineInterpolation`, named `name` (the legend label), drawn 2 px wide in `color`.
QLineSeries *makeLineSeries(const QString &name, const QColor &color);

/// The look of every chart: no background, title or margins; the legend, when shown, at the bottom left
/// in the caption font with muted text and round markers.
void styleChart(QChart *chart);

/// Attaches a hidden x axis over [minX, maxX] and a hidden y axis from 0 to a rounded-up maximum that fits
/// `maxY` (a flat zero line still gets a non-empty range), and binds every series of the chart to both.
/// Hidden means no line, ticks, grid or labels.
void attachHiddenAxes(QChart *chart, qreal minX, qreal maxX, qreal maxY);

/// Sets the ranges of the hidden axes made by attachHiddenAxes() as it would have.
void updateHiddenAxes(QChart *chart, qreal minX, qreal maxX, qreal maxY);

/// The y maximum that fits `maxY`: the next value of the 1, 2, 2.5, 5 times a power of ten sequence at or
/// above it; 1 for zero or negative values.
qreal niceMaximum(qreal maxY);

/// A one-line note over the plot area of `view`, centred and kept there, in the legend's font and muted ink, for an
/// empty chart to say so. Named after the view with "EmptyNote" appended; hidden until given a text; lets clicks
/// through.
QLabel *addEmptyNote(QChartView *view);
/// Shows `text` on the note, or hides it when `text` is empty.
void setEmptyNote(QLabel *note, const QString &text);

/// A frameless, transparent, antialiased view that takes ownership of `chart`.
QChartView *makeChartView(QChart *chart, QWidget *parent = nullptr);

} // namespace tokavane::ChartStyle
