// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Icons.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

using namespace tokavane;

namespace
{

// Every symbol name the interface asks for.
const QStringList usedSymbols = {
    QStringLiteral("sparkles"),
    QStringLiteral("chevron.left.forwardslash.chevron.right"),
    QStringLiteral("chart.bar.fill"),
    QStringLiteral("arrow.clockwise"),
    QStringLiteral("lock.shield"),
    QStringLiteral("gearshape"),
    QStringLiteral("cup.and.saucer"),
    QStringLiteral("cup.and.saucer.fill"),
    QStringLiteral("wind"),
    QStringLiteral("trophy.fill"),
    QStringLiteral("person.crop.circle"),
    QStringLiteral("info.circle"),
    QStringLiteral("folder.badge.plus"),
    QStringLiteral("diamond"),
    QStringLiteral("chevron.right"),
    QStringLiteral("bell"),
    QStringLiteral("plus"),
};

// With no pixel counted, `onlyTint` keeps its initial true, so a blank image would pass a colour
// check alone. The tests therefore also require a minimum of `opaque`.
struct Ink {
    int opaque = 0; ///< pixels with alpha above half
    bool onlyTint = true; ///< every visible pixel has the tint's colour
};

// Scans the image pixel by pixel in a format with straight alpha, so colours can be compared with
// the tint directly.
Ink inkOf(const QImage &image, const QColor &tint)
{
    Ink ink;
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = QColor::fromRgba(img.pixel(x, y));
            // Fainter edge pixels are left out: their colour is recovered from premultiplied
            // values and loses precision as alpha falls. The tolerance of 3 per channel absorbs
            // the rounding that remains.
            if (c.alpha() > 128) {
                ++ink.opaque;
                if (std::abs(c.red() - tint.red()) > 3 || std::abs(c.green() - tint.green()) > 3
                    || std::abs(c.blue() - tint.blue()) > 3)
                    ink.onlyTint = false;
            }
        }
    }
    return ink;
}

} // namespace

TEST(Icons, everyUsedSymbolIsMappedAndDrawsInItsTint)
{
    const QColor tint(123, 79, 53);
    for (const QString &symbol : usedSymbols) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(Icons::hasSymbol(symbol));
        const QPixmap pm = Icons::pixmap(symbol, tint, QSize(24, 24), 2.0);
        // The size passed in is logical: 24 at a ratio of 2 gives 48 device pixels a side, 2304 in
        // all, which bounds the ink count below.
        EXPECT_EQ(pm.size(), QSize(48, 48));
        EXPECT_DOUBLE_EQ(pm.devicePixelRatio(), 2.0);
        const Ink ink = inkOf(pm.toImage(), tint);
        EXPECT_GT(ink.opaque, 48) << "nearly blank";
        EXPECT_LT(ink.opaque, 48 * 48) << "a filled square";
        EXPECT_TRUE(ink.onlyTint);
    }
    // With each listed name found above and no name listed twice, equal sizes mean the map holds
    // no symbol missing from the list. A symbol added to the map must be added to the list too.
    EXPECT_EQ(Icons::symbols().size(), usedSymbols.size());
}

TEST(Icons, theIconFollowsTheRequestedSizeAndTint)
{
    const QIcon icon = Icons::icon(QStringLiteral("gearshape"), QColor(97, 114, 73));
    ASSERT_FALSE(icon.isNull());
    // One icon object serves all three sizes, and the ink required grows with the side, so a small
    // drawing in a large pixmap is not enough.
    for (int side : { 16, 28, 64 }) {
        const QPixmap pm = icon.pixmap(QSize(side, side));
        EXPECT_EQ(pm.size(), QSize(side, side));
        const Ink ink = inkOf(pm.toImage(), QColor(97, 114, 73));
        EXPECT_GT(ink.opaque, side);
        EXPECT_TRUE(ink.onlyTint);
    }
}

// An unknown name is reported by `hasSymbol`, yet still gives a drawing in the tint instead of an
// empty space.
TEST(Icons, anUnknownNameDrawsAVisibleFallback)
{
    EXPECT_FALSE(Icons::hasSymbol(QStringLiteral("no.such.symbol")));
    const QColor tint(168, 120, 50);
    const Ink ink = inkOf(Icons::pixmap(QStringLiteral("no.such.symbol"), tint, QSize(24, 24)).toImage(), tint);
    EXPECT_GT(ink.opaque, 24);
    EXPECT_TRUE(ink.onlyTint);
    EXPECT_FALSE(Icons::icon(QStringLiteral("no.such.symbol"), tint).isNull());
}

int main(int argc, char **argv)
{
    // The application object chooses its platform plugin while it is constructed, so this must
    // come first. The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
