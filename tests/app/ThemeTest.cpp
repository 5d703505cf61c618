// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokavaneTheme.h"

#include <QApplication>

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
