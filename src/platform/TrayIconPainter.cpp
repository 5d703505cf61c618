// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrayIconPainter.h"

#include "platform/TrayText.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace tokavane::TrayIconPainter
{

namespace
{

    void paintBars(QPainter &painter, int size, const QColor &colour)
    {
        // Three rising bars on a baseline, like a small bar chart.
        const qreal unit = size / 16.0;
        const qreal heights[] = { 6, 10, 14 };
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (int i = 0; i < 3; ++i) {
            const qreal x = unit * (1.5 + i * 4.75);
            const qreal h = unit * heights[i];
            painter.drawRoundedRect(QRectF(x, size - unit - h, unit * 3.5, h), unit * 0.6, unit * 0.6);
        }
    }

    void paintNumber(QPainter &painter, int size, const QString &text, const QColor &badge, const QColor &ink)
    {
        const QRectF box(0, 0, size, size);
        painter.setPen(Qt::NoPen);
        painter.setBrush(badge);
        painter.drawRoundedRect(box, size * 0.2, size * 0.2);

        // Largest bold font whose text fits the badge with a one-pixel margin at least.
        const qreal margin = std::max(1.0, size / 16.0);
        const QRectF inner = box.adjusted(margin, margin, -margin, -margin);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setStyleStrategy(QFont::PreferAntialias);
        qreal pixels = size;
        for (; pixels > 4; pixels -= 0.5) {
            font.setPixelSize(int(pixels));
            const QFontMetricsF metrics(font);
            if (metrics.horizontalAdvance(text) <= inner.width() && metrics.capHeight() <= inner.height() * 0.8)
                break;
        }
        font.setPixelSize(std::max(4, int(pixels)));
        painter.setFont(font);
        painter.setPen(ink);
        const QFontMetricsF metrics(font);
        const qreal x = box.center().x() - metrics.horizontalAdvance(text) / 2;
        const qreal y = box.center().y() + metrics.capHeight() / 2;
        painter.drawText(QPointF(x, y), text);
    }

} // namespace

QImage paint(std::optional<int> percent, int pixelSize, const QColor &badge, const QColor &text, const QIcon &glyph)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QString label = TrayText::iconText(percent, pixelSize);
    if (label.isEmpty() && !glyph.isNull())
        glyph.paint(&painter, QRect(0, 0, pixelSize, pixelSize));
    else if (label.isEmpty())
        paintBars(painter, pixelSize, badge);
    else
        paintNumber(painter, pixelSize, label, badge, text);
    painter.end();
    return image;
}

QIcon icon(std::optional<int> percent, const QColor &badge, const QColor &text, const QIcon &glyph)
{
    QIcon result;
    for (int size : sizes)
        result.addPixmap(QPixmap::fromImage(paint(percent, size, badge, text, glyph)));
    return result;
}

} // namespace tokavane::TrayIconPainter
