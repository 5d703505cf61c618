// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokavaneTheme.h"

#include <QApplication>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

using namespace tokavane;

// Pins the theme's colours and the palette built from them, so that an accidental change of shade
// fails a test. Each colour is checked twice, as fractions per channel and as the hex name it
// rounds to. The palette is then compared with those colours, also after the application's own
// palette has been replaced.
TEST(TokavaneTheme, theTwelveColoursExactly)
{
    struct Case {
        const char *name;
        QColor colour;
        double r, g, b;
        const char *hex;
    };
    // The two notations have to agree: 0.953 * 255 is 243.0, which is f3, the red of the canvas. A
    // colour is therefore changed in both columns.
    const Case cases[] = {
        { "canvas", TokavaneTheme::canvas(), 0.953, 0.922, 0.867, "#f3ebdd" },
        { "surface", TokavaneTheme::surface(), 0.984, 0.969, 0.941, "#fbf7f0" },
        { "surfaceStrong", TokavaneTheme::surfaceStrong(), 0.910, 0.851, 0.784, "#e8d9c8" },
        { "ink", TokavaneTheme::ink(), 0.173, 0.125, 0.098, "#2c2019" },
        { "muted", TokavaneTheme::muted(), 0.463, 0.408, 0.365, "#76685d" },
        { "line", TokavaneTheme::line(), 0.847, 0.780, 0.702, "#d8c7b3" },
        { "accent", TokavaneTheme::accent(), 0.482, 0.310, 0.208, "#7b4f35" },
        { "cream", TokavaneTheme::cream(), 0.973, 0.937, 0.886, "#f8efe2" },
        { "claude", TokavaneTheme::claude(), 0.725, 0.427, 0.208, "#b96d35" },
        { "codex", TokavaneTheme::codex(), 0.482, 0.310, 0.208, "#7b4f35" },
        { "success", TokavaneTheme::success(), 0.380, 0.447, 0.286, "#617249" },
        { "warning", TokavaneTheme::warning(), 0.659, 0.471, 0.196, "#a87832" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // QColor keeps 16 bits per channel: the fractions survive to within 1/65535.
        EXPECT_NEAR(c.colour.redF(), c.r, 1.0 / 65535);
        EXPECT_NEAR(c.colour.greenF(), c.g, 1.0 / 65535);
        EXPECT_NEAR(c.colour.blueF(), c.b, 1.0 / 65535);
        EXPECT_EQ(c.colour.alphaF(), 1.0f);
        EXPECT_EQ(c.colour.name(), QString::fromLatin1(c.hex));
    }
    // Codex has no shade of its own but shares the accent, so changing one means changing the
    // other.
    EXPECT_EQ(TokavaneTheme::codex(), TokavaneTheme::accent());
}

TEST(TokavaneTheme, paletteIsTheFixedLightOne)
{
    const QPalette palette = TokavaneTheme::palette();
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Window), TokavaneTheme::canvas());
    // The inactive group is checked too: a window without the focus must keep the same ink.
    EXPECT_EQ(palette.color(QPalette::Inactive, QPalette::WindowText), TokavaneTheme::ink());
    EXPECT_EQ(palette.color(QPalette::Active, QPalette::Highlight), TokavaneTheme::accent());
    // The same colours whatever the application palette was before.
    QApplication::setPalette(QPalette(Qt::black));
    EXPECT_EQ(TokavaneTheme::palette().color(QPalette::Window), TokavaneTheme::canvas());
}

namespace
{

/// WCAG 2 relative luminance of an sRGB colour.
double luminance(const QColor &c)
{
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// Sets a look for one test and puts the default back after it.
struct LookScope {
    explicit LookScope(TokavaneTheme::Look look) { TokavaneTheme::setLook(look); }
    ~LookScope() { TokavaneTheme::setLook(TokavaneTheme::Look::warm); }
};

} // namespace

// Text on the grounds it is drawn on, in both looks. Body and secondary text, links and calls to action, and the
// mark on the accent must reach 4.5:1. The status colours (badges, status words, dots) are held to 3:1, the measure
// for non-text marks and large text: the warm look's own claude and warning browns reach 3.3 on the paper, the
// dark look's all reach 4.5.
TEST(TokavaneTheme, textStandsOutFromItsGroundInBothLooks)
{
    using T = QColor (*)();
    const struct {
        const char *text;
        T fg;
        double least;
    } texts[] = {
        { "ink", TokavaneTheme::ink, 4.5 },
        { "muted", TokavaneTheme::muted, 4.5 },
        { "accent", TokavaneTheme::accent, 4.5 },
        { "claude", TokavaneTheme::claude, 3.0 },
        { "success", TokavaneTheme::success, 3.0 },
        { "warning", TokavaneTheme::warning, 3.0 },
    };
    const struct {
        const char *name;
        T bg;
    } grounds[] = { { "canvas", TokavaneTheme::canvas }, { "surface", TokavaneTheme::surface } };
    for (const auto look : { TokavaneTheme::Look::warm, TokavaneTheme::Look::warmDark }) {
        const LookScope scope(look);
        const bool dark = look == TokavaneTheme::Look::warmDark;
        for (const auto &text : texts) {
            for (const auto &ground : grounds) {
                const double ratio = contrast(text.fg(), ground.bg());
                EXPECT_GE(ratio, dark ? 4.5 : text.least)
                    << (dark ? "dark: " : "warm: ") << text.text << " on " << ground.name << " is " << ratio;
            }
        }
        EXPECT_GE(contrast(TokavaneTheme::cream(), TokavaneTheme::accent()), 4.5) << "the mark on the accent";
        EXPECT_GE(contrast(TokavaneTheme::ink(), TokavaneTheme::surfaceStrong()), 4.5);
    }
}

// The dark look keeps the palette's character: a warm ground (red above green above blue), light ink, and the
// accent still the Codex colour; nothing of it is a grey.
TEST(TokavaneTheme, theDarkLookIsWarmBrownOnADarkGround)
{
    const QColor warmCanvas = TokavaneTheme::canvas();
    const LookScope scope(TokavaneTheme::Look::warmDark);
    EXPECT_EQ(TokavaneTheme::look(), TokavaneTheme::Look::warmDark);
    EXPECT_NE(TokavaneTheme::canvas(), warmCanvas);
    EXPECT_EQ(TokavaneTheme::codex(), TokavaneTheme::accent());
    EXPECT_LT(luminance(TokavaneTheme::canvas()), 0.02);
    EXPECT_GT(luminance(TokavaneTheme::ink()), 0.7);
    using T = QColor (*)();
    for (const T colour : { TokavaneTheme::canvas, TokavaneTheme::surface, TokavaneTheme::surfaceStrong,
             TokavaneTheme::line, TokavaneTheme::muted, TokavaneTheme::accent, TokavaneTheme::claude }) {
        const QColor c = colour();
        EXPECT_GT(c.red(), c.green()) << c.name().toStdString();
        EXPECT_GT(c.green(), c.blue()) << c.name().toStdString();
    }
    EXPECT_EQ(TokavaneTheme::palette().color(QPalette::Window), TokavaneTheme::canvas());
    EXPECT_EQ(TokavaneTheme::palette().color(QPalette::Disabled, QPalette::Text), TokavaneTheme::muted());
}
