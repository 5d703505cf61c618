// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrayIconPainter.h"

#include "platform/TrayText.h"

#include <QFont>
#include <QFontMetricsF>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace tokavane::TrayIconPainter
{

namespace
{

    // Narrowest the digits may be squeezed to fit three of them into a small badge, as a share of their width.
    constexpr qreal narrowest = 0.7;

    // A sixteenth of the side in whole pixels, but at least one: 16 and 22 give 1, 24 gives 2 (1.5
    // rounds up) and 64 gives 4.
    qreal rimWidth(int size)
    {
        return std::max(1.0, std::round(size / 16.0));
    }

    void paintBadge(QPainter &painter, int size, const QColor &badge, const QColor &rim)
    {
        const qreal width = rimWidth(size);
        // The pen straddles the outline, so the box is inset by half the rim to keep the whole
        // stroke inside the image: at 32 px the rim is 2 and the box runs from 1 to 31.
        const QRectF box(width / 2, width / 2, size - width, size - width);
        painter.setPen(QPen(rim, width));
        painter.setBrush(badge);
        painter.drawRoundedRect(box, size * 0.2, size * 0.2);
    }

    void paintBars(QPainter &painter, const QRectF &area, const QColor &colour)
    {
        // Three rising bars on a baseline, like a small bar chart.
        const qreal unit = area.width() / 16.0;
        const qreal heights[] = { 7, 11, 15 };
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        for (int i = 0; i < 3; ++i) {
            // In units of a sixteenth of the area the bars start at 0.5, 6 and 11.5 and are 4
            // wide, so the last ends at 15.5 and both sides keep a margin of half a unit.
            const qreal x = area.left() + unit * (0.5 + i * 5.5);
            const qreal h = unit * heights[i];
            painter.drawRoundedRect(QRectF(x, area.bottom() - h, unit * 4, h), unit * 0.8, unit * 0.8);
        }
    }

    void paintGlyph(QPainter &painter, const QRect &area, const QIcon &glyph, const QColor &colour)
    {
        // The glyph comes in its own colour; only its shape is kept.
        QImage shape(area.size(), QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        {
            // Scoped so that this painter has finished with the image before drawImage reads it
            // below.
            QPainter shapePainter(&shape);
            glyph.paint(&shapePainter, shape.rect());
            // SourceIn keeps the fill only as far as the glyph is opaque, so soft edges stay soft.
            // It needs this separate image: on the badge itself the opaque background would take
            // the colour too.
            shapePainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            shapePainter.fillRect(shape.rect(), colour);
        }
        painter.drawImage(area.topLeft(), shape);
    }

    void paintNumber(QPainter &painter, int size, const QString &text, const QColor &ink)
    {
        // The largest bold digits whose cap height stays within two thirds of the badge and whose width fits inside
        // the rim, squeezed sideways when three of them would not fit otherwise.
        const qreal inner = size - 2 * rimWidth(size) - std::max(0.0, size / 32.0);
        const qreal tallest = size * 0.66;
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setBold(true);
        font.setStyleStrategy(QFont::PreferAntialias);
        int pixels = size;
        qreal squeeze = 1;
        // Tries sizes downwards from the full side and stops at the first that meets both limits.
        // A side of 4 px or less skips the loop and gets 4 px digits without a squeeze.
        for (; pixels > 4; --pixels) {
            font.setPixelSize(pixels);
            const QFontMetricsF metrics(font);
            // Capped at 1 so that narrow text is not stretched. With 13.5 px inside, text 18 px
            // wide gives 0.75 and passes; 20 px gives 0.675, below the limit, and the next smaller
            // size is tried.
            squeeze = std::min(1.0, inner / metrics.tightBoundingRect(text).width());
            if (squeeze >= narrowest && metrics.capHeight() <= tallest)
                break;
        }
        font.setPixelSize(std::max(4, pixels));
        const QFontMetricsF metrics(font);
        const QRectF inkBox = metrics.tightBoundingRect(text);
        painter.save();
        // Centre the digits' own outline, not their advance: at 16 px a pixel of side bearing matters.
        painter.translate(size / 2.0, size / 2.0);
        // The origin is already the badge's centre, so the squeeze pulls in both sides equally.
        painter.scale(squeeze, 1);
        QPainterPath digits;
        // The baseline lies half a cap height below the centre, rounded to a whole pixel so that
        // the feet of the digits do not blur between two rows.
        digits.addText(QPointF(-inkBox.center().x(), std::round(metrics.capHeight() / 2)), font, text);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawPath(digits);
        painter.restore();
    }

    // Keeps the value and colours instead of pixels and calls the free paint function for each
    // request. The value is fixed at construction, so a new percentage needs a new icon.
    class PainterEngine : public QIconEngine
    {
    public:
        PainterEngine(std::optional<int> percent, QColor badge, QColor text, QIcon glyph)
            : m_percent(percent)
            , m_badge(std::move(badge))
            , m_text(std::move(text))
            , m_glyph(std::move(glyph))
        {
        }

        void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
        {
            // The rectangle is in logical pixels: a side of 22 at ratio 2 is painted as 44 and
            // tagged with the ratio, so that it covers 22 again.
            const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            const int side = std::min(rect.width(), rect.height());
            // The qualified name is needed because plain paint would find this member first.
            QImage image = TrayIconPainter::paint(m_percent, int(std::round(side * ratio)), m_badge, m_text, m_glyph);
            image.setDevicePixelRatio(ratio);
            painter->drawImage(QRectF(rect.topLeft(), QSizeF(side, side)), image);
        }

        QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
        {
            return scaledPixmap(size, mode, state, 1.0);
        }

        // Qt hands over the size in device pixels already, with the ratio they are for.
        QPixmap scaledPixmap(const QSize &size, QIcon::Mode, QIcon::State, qreal scale) override
        {
            const int side = std::min(size.width(), size.height());
            QPixmap pixmap = QPixmap::fromImage(TrayIconPainter::paint(m_percent, side, m_badge, m_text, m_glyph));
            pixmap.setDevicePixelRatio(scale);
            return pixmap;
        }

        QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
        {
            // The icon is square, so the shorter side decides: 30 x 22 gives 22 x 22.
            const int side = std::min(size.width(), size.height());
            return QSize(side, side);
        }

        QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
        {
            QList<QSize> list;
            for (int size : sizes)
                list << QSize(size, size);
            return list;
        }

        QIconEngine *clone() const override { return new PainterEngine(m_percent, m_badge, m_text, m_glyph); }
        QString key() const override { return QStringLiteral("tokavane-tray"); }

    private:
        std::optional<int> m_percent;
        QColor m_badge;
        QColor m_text;
        QIcon m_glyph;
    };

} // namespace

QImage paint(std::optional<int> percent, int pixelSize, const QColor &badge, const QColor &text, const QIcon &glyph)
{
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // An image without a positive side is null and a painter cannot work on it, so it goes back as
    // it is.
    if (pixelSize <= 0)
        return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    paintBadge(painter, pixelSize, badge, text);
    const QString label = TrayText::iconText(percent, pixelSize);
    if (label.isEmpty()) {
        // A fifth of the side stays free around the picture: at 32 px the margin is 6 and the area
        // 20.
        const int margin = int(std::round(pixelSize * 0.2));
        const QRect area(margin, margin, pixelSize - 2 * margin, pixelSize - 2 * margin);
        if (glyph.isNull())
            paintBars(painter, area, text);
        else
            paintGlyph(painter, area, glyph, text);
    } else {
        paintNumber(painter, pixelSize, label, text);
    }
    // The painter has to let go of the image before it is returned.
    painter.end();
    return image;
}

QIcon icon(std::optional<int> percent, const QColor &badge, const QColor &text, const QIcon &glyph)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new PainterEngine(percent, badge, text, glyph));
}

} // namespace tokavane::TrayIconPainter
