// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Icons.h"

#include "platform/ApplicationId.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <memory>

// The resources live in a static library; make sure the linker keeps them.
static void initIconResources()
{
    // The macro declares an external function and so cannot be used inside a namespace, which is
    // why this wrapper sits at global scope.
    Q_INIT_RESOURCE(icons);
}

namespace tokavane::Icons
{

namespace
{

    QString resourcePath(const QString &symbol)
    {
        return QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg");
    }

    void ensureResources()
    {
        // The static's initialiser runs once, on the first call; later calls cost only the check.
        static const bool done = [] {
            initIconResources();
            return true;
        }();
        (void)done;
    }

    /// One parsed renderer per symbol; the GUI thread is the only user.
    QSvgRenderer *rendererFor(const QString &symbol)
    {
        // The resources must be registered before the existence test below can find a compiled-in
        // file.
        ensureResources();
        static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
        // Failures are cached as well: a missing or invalid file leaves a null entry, so it is not
        // looked up again, and a null result tells render() to draw the fallback.
        auto it = cache.find(symbol);
        if (it == cache.end()) {
            std::shared_ptr<QSvgRenderer> renderer;
            const QString path = resourcePath(symbol);
            if (QFile::exists(path)) {
                renderer = std::make_shared<QSvgRenderer>(path);
                if (!renderer->isValid())
                    renderer.reset();
            }
            it = cache.insert(symbol, renderer);
        }
        // The cache keeps ownership and drops no entries, so callers may use the pointer but must
        // not delete it.
        return it->get();
    }

    /// A rounded square with a question mark: plainly "an icon is missing", never an empty space.
    void paintFallback(QPainter &p, const QRectF &r)
    {
        // The glyph is a square on the shorter side, centred in the rectangle. Its black serves
        // only as a shape, since render() recolours it.
        const qreal s = std::min(r.width(), r.height());
        const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
        QPen pen(Qt::black, std::max<qreal>(1.0, s / 12));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half the pen width keeps the stroke inside the box. For s = 24 the pen is 2 wide and the
        // inset 1 + 1.44 = 2.44.
        const qreal inset = pen.widthF() / 2 + s * 0.06;
        p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), s * 0.18, s * 0.18);
        QFont font = p.font();
        font.setBold(true);
        // Qt requires a pixel size above zero, hence the lower limit for tiny icons.
        font.setPixelSize(std::max(1, int(s * 0.62)));
        p.setFont(font);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("?"));
    }

    /// Draws the symbol in black into an image, then keeps its alpha and replaces the colour by `tint`.
    QImage render(const QString &symbol, const QColor &tint, QSize devicePixels)
    {
        QImage image(devicePixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        // An image without area cannot be painted on, so it is returned as it is.
        if (devicePixels.isEmpty())
            return image;
        {
            // The inner scope ends the painter before the image is returned.
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QRectF target(QPointF(0, 0), QSizeF(devicePixels));
            if (QSvgRenderer *renderer = rendererFor(symbol)) {
                // Keep the drawing's aspect ratio, centred in the target.
                QSizeF art = renderer->viewBoxF().size();
                // A drawing without a usable view box falls back to the renderer's default size
                // for its proportions.
                if (art.isEmpty())
                    art = QSizeF(renderer->defaultSize());
                // Art of 20x10 in a 32x32 target becomes 32x16, placed 8 pixels from the top.
                const QSizeF fitted = art.scaled(target.size(), Qt::KeepAspectRatio);
                const QRectF box(target.center().x() - fitted.width() / 2, target.center().y() - fitted.height() / 2,
                    fitted.width(), fitted.height());
                renderer->render(&p, box);
            } else {
                paintFallback(p, target);
            }
            // SourceIn multiplies the tint's alpha by the alpha already drawn, so a translucent
            // tint gives a translucent icon; the disabled look relies on this.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(target, tint);
        }
        return image;
    }

    // Lets a QIcon draw itself at whatever size is requested. paint() and pixmap() both lead to
    // scaledPixmap(), which adjusts the tint for the mode and calls Icons::pixmap with its cache.
    // The on/off state does not affect the drawing.
    class TintedIconEngine : public QIconEngine
    {
    public:
        TintedIconEngine(QString symbol, QColor tint)
            : m_symbol(std::move(symbol))
            , m_tint(std::move(tint))
        {
        }

        void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
        {
            // The bitmap is made at the target device's pixel ratio, so it stays sharp on scaled
            // screens.
            const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
        }

        QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
        {
            return scaledPixmap(size, mode, state, 1.0);
        }

        QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale) override
        {
            QColor tint = m_tint;
            // Disabled icons keep 35% of the tint's opacity. The changed alpha also changes the
            // cache key, so both looks are cached side by side.
            if (mode == QIcon::Disabled)
                tint.setAlphaF(tint.alphaF() * 0.35f);
            // The qualifier is needed: inside the class, plain `pixmap` would find the member
            // function.
            return Icons::pixmap(m_symbol, tint, size, scale);
        }

        QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
        QIconEngine *clone() const override { return new TintedIconEngine(m_symbol, m_tint); }
        QString key() const override { return QStringLiteral("tokavane-tinted"); }
        QString iconName() override { return m_symbol; }
        bool isNull() override { return false; }

    private:
        QString m_symbol;
        QColor m_tint;
    };

} // namespace

QIcon icon(const QString &symbol, const QColor &tint)
{
    // QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(symbol, tint));
}

QPixmap pixmap(const QString &symbol, const QColor &tint, QSize size, qreal devicePixelRatio)
{
    if (devicePixelRatio <= 0)
        devicePixelRatio = 1.0;
    // 16 logical pixels at a ratio of 1.5 give 24 device pixels.
    const QSize devicePixels(qRound(size.width() * devicePixelRatio), qRound(size.height() * devicePixelRatio));
    // Views are rebuilt on every refresh; the same few icons need not be rasterised again each time.
    const QString key = QStringLiteral("tokavane-icon:%1:%2:%3x%4:%5")
                            .arg(symbol, QString::number(tint.rgba(), 16))
                            .arg(devicePixels.width())
                            .arg(devicePixels.height())
                            .arg(devicePixelRatio);
    QPixmap result;
    if (!QPixmapCache::find(key, &result)) {
        result = QPixmap::fromImage(render(symbol, tint, devicePixels));
        QPixmapCache::insert(key, result);
    }
    // Set on cached and fresh pixmaps alike, so that the result measures `size` in logical units.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

QPixmap tile(const QString &symbol, const QColor &tint, const QColor &fill, int side, qreal radius, int iconSide,
    qreal devicePixelRatio)
{
    // Allocated in device pixels; once the ratio is set, the painter works in logical ones, so the
    // coordinates below use `side` directly.
    QPixmap result(QSize(side, side) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap has undefined contents, and the corners outside the rounded square are not
    // painted over.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(0, 0, side, side), radius, radius);
    // A side of 40 with an icon of 24 leaves 8 on each edge.
    const qreal inset = (side - iconSide) / 2.0;
    painter.drawPixmap(QPointF(inset, inset), pixmap(symbol, tint, QSize(iconSide, iconSide), devicePixelRatio));
    return result;
}

QIcon appIcon()
{
    // The fallback icon is read from the compiled-in resources, so they must be registered first.
    ensureResources();
    return QIcon::fromTheme(
        QString::fromLatin1(applicationId), QIcon(QStringLiteral(":/app/io.github.tokavane.Tokavane.svg")));
}

bool hasSymbol(const QString &symbol)
{
    // Loads and caches the renderer as a side effect; a file that does not parse as SVG counts as
    // having no symbol.
    return rendererFor(symbol) != nullptr;
}

QStringList symbols()
{
    ensureResources();
    QStringList names;
    const auto entries
        = QDir(QStringLiteral(":/icons")).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name);
    // Cuts the four characters of ".svg" only, so dots within a name survive: "chart.bar.fill.svg"
    // gives "chart.bar.fill".
    for (const QString &file : entries)
        names.append(file.chopped(4));
    return names;
}

} // namespace tokavane::Icons
