// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace tokavane::Icons
{

/// The icon of a symbol name such as "chart.bar.fill", drawn in `tint` at whatever size it is asked for.
/// An unknown name gives a visible fallback glyph, never an empty icon.
QIcon icon(const QString &symbol, const QColor &tint);

/// The symbol drawn in `tint` into `size` logical pixels at `devicePixelRatio`.
QPixmap pixmap(const QString &symbol, const QColor &tint, QSize size, qreal devicePixelRatio = 1.0);

/// The symbol drawn in `tint`, `iconSide` logical pixels square, centred on a rounded square of `side` pixels
/// filled with `fill`: the icon tiles of the header and the cards.
QPixmap tile(const QString &symbol, const QColor &tint, const QColor &fill, int side, qreal radius, int iconSide,
    qreal devicePixelRatio = 1.0);

/// The application's own icon, for window decorations and taskbars: the installed theme icon when there is one,
/// else the copy compiled into the program.
QIcon appIcon();

/// Whether `symbol` has an icon of its own (rather than the fallback).
bool hasSymbol(const QString &symbol);

/// Every symbol name with an icon of its own, sorted.
QStringList symbols();

} // namespace tokavane::Icons
