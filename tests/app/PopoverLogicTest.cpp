// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverPlacement.h"
#include "app/PopoverToggleGuard.h"

#include <gtest/gtest.h>

using namespace tokavane;

// Runs three pieces of popover logic over tables of inputs: a position worked out from a tray icon
// or the cursor, a position worked out from an output and an optional click, and the decision what
// a toggle does. The two placements share a popover of 420 by 680 and a margin of 8 px, so the
// expected points can be checked by hand. Rectangles, points and times are all passed in, so no
// window or clock is needed.
TEST(PopoverPlacement, besideTheIconOrTheCursorAndAlwaysOnScreen)
{
    const QSize popover(420, 680);
    const QRect screen(0, 24, 1920, 1056); // a top panel of 24 px
    // A default QRect is null; it stands for an icon whose position is unknown, and the cursor is
    // used in its place.
    const QRect none;
    struct Case {
        const char *name;
        QRect anchor;
        QPoint cursor;
        QRect available;
        QPoint expected;
    };
    // In the first row the icon covers x 900 to 923, QRect::center() rounds down to 911, and 911 -
    // 210 gives 701; y is 24 + 8 = 32. The right-hand limit is 1920 - 8 - 420 = 1492. Where the
    // popover is too tall, as with 600 - 8 - 680 = -88, the top margin wins and y becomes 8.
    const Case cases[] = {
        { "icon in a top panel: centred below it", QRect(900, 0, 24, 24), {}, screen, QPoint(701, 32) },
        { "icon at the right end: clamped to the margin", QRect(1890, 0, 24, 24), {}, screen, QPoint(1492, 32) },
        { "icon at the left end", QRect(2, 0, 24, 24), {}, screen, QPoint(8, 32) },
        { "icon in a bottom panel: above it", QRect(1800, 1056, 24, 24), {}, QRect(0, 0, 1920, 1056),
            QPoint(1492, 1056 - 8 - 680) },
        { "icon in a left panel: beside it, clamped vertically", QRect(0, 500, 32, 32), {}, QRect(48, 0, 1872, 1080),
            QPoint(56, 392) },
        { "no icon geometry: right of and below the cursor", none, QPoint(300, 200), screen, QPoint(300, 208) },
        { "no icon, cursor bottom right: above and to the left", none, QPoint(1900, 1000), screen,
            QPoint(1480, 1000 - 8 - 680) },
        { "screen smaller than the popover: the top-left stays visible", QRect(600, 0, 24, 24), {},
            QRect(0, 0, 800, 600), QPoint(372, 8) },
        { "tiny screen: pinned to the margins", QRect(100, 0, 24, 24), {}, QRect(0, 0, 300, 300), QPoint(8, 8) },
        { "second monitor with an offset origin", QRect(2900, 0, 24, 24), {}, QRect(1920, 24, 1280, 1000),
            QPoint(2701, 32) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PopoverPlacement::place(c.anchor, c.cursor, c.available, popover), c.expected);
    }
}

TEST(PopoverPlacement, onACompositorThatPlacesWindowsAtThePanelEdgeOrCentred)
{
    const QSize popover(420, 680);
    const OutputArea topBar{ QStringLiteral("A"), QRect(0, 0, 1920, 1080), QRect(0, 34, 1920, 1046), true };
    const OutputArea bottomBar{ QStringLiteral("A"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1046), true };
    const OutputArea leftBar{ QStringLiteral("A"), QRect(0, 0, 1920, 1080), QRect(48, 0, 1872, 1080), true };
    const OutputArea noBar{ QStringLiteral("A"), QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1080), true };
    const OutputArea rightOutput{ QStringLiteral("B"), QRect(1920, 0, 2560, 1440), QRect(1920, 0, 2560, 1400), false };
    struct Case {
        const char *name;
        OutputArea output;
        // Empty when no click position is known, which differs from a click at (0, 0).
        std::optional<QPoint> click;
        QPoint expected;
    };
    // Without a usable click the centre of the work area counts: x 0 to 1919 gives 959, and 959 -
    // 210 = 749; y 34 to 1079 gives 556, and 556 - 340 = 216. With no strip reserved, (1900, 1070)
    // is 10 px from the bottom but 20 px from the right, so the bottom edge is chosen.
    const Case cases[] = {
        { "top bar, tray at the right end: under the bar, clamped to the margin", topBar, QPoint(1908, 17),
            QPoint(1492, 42) },
        { "top bar, icon mid-way: centred under it", topBar, QPoint(900, 17), QPoint(690, 42) },
        { "bottom bar: above it", bottomBar, QPoint(1800, 1063), QPoint(1492, 1046 - 8 - 680) },
        { "bottom bar, click given relative to the bar: still above it", bottomBar, QPoint(1800, 12),
            QPoint(1492, 1046 - 8 - 680) },
        { "left bar: beside it, centred on the click", leftBar, QPoint(20, 500), QPoint(56, 160) },
        { "no panel reserves a strip: the edge nearest the click", noBar, QPoint(1900, 1070),
            QPoint(1492, 1080 - 8 - 680) },
        { "no click: centred on the work area", topBar, std::nullopt, QPoint(749, 216) },
        { "a click outside the output: centred", topBar, QPoint(3000, 10), QPoint(749, 216) },
        { "second output with an offset origin, bar at its bottom", rightOutput, QPoint(4400, 1420),
            QPoint(4480 - 8 - 420, 1400 - 8 - 680) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PopoverPlacement::placeOnOutput(c.output, c.click, popover), c.expected);
    }

    // The output: the one holding the click, else the focused one (where the pointer is), else the first.
    const QList<OutputArea> outputs{ rightOutput, topBar };
    EXPECT_EQ(PopoverPlacement::outputFor(outputs, QPoint(2000, 10))->name, QStringLiteral("B"));
    // The focused output stands second in the list, so simply taking the first would fail here.
    EXPECT_EQ(PopoverPlacement::outputFor(outputs, std::nullopt)->name, QStringLiteral("A"));
    EXPECT_EQ(PopoverPlacement::outputFor({ rightOutput }, QPoint(-10, -10))->name, QStringLiteral("B"));
    EXPECT_FALSE(PopoverPlacement::outputFor({}, QPoint(1, 1)));
}

TEST(PopoverToggleGuard, aTrayClickRightAfterTheFocusHideDoesNotReopen)
{
    using Source = PopoverToggleGuard::Source;
    using Action = PopoverToggleGuard::Action;
    struct Case {
        const char *name;
        std::optional<qint64> autoHiddenAt;
        Source source;
        bool visible;
        qint64 now;
        Action expected;
    };
    // The limit is exclusive: 5000 - 4701 = 299 is still ignored, 5000 - 4700 = 300 opens. The
    // last row gives -1000, which a bare "less than 300" would ignore too.
    const Case cases[] = {
        { "closed, never hidden: a click opens", std::nullopt, Source::trayClick, false, 5000, Action::open },
        { "shown: a click closes", std::nullopt, Source::trayClick, true, 5000, Action::close },
        { "shown: the shortcut closes", 4900, Source::other, true, 5000, Action::close },
        { "click 50 ms after the focus hide: ignored", 4950, Source::trayClick, false, 5000, Action::none },
        { "click 299 ms after: ignored", 4701, Source::trayClick, false, 5000, Action::none },
        { "click 300 ms after: opens", 4700, Source::trayClick, false, 5000, Action::open },
        { "shortcut right after the focus hide: opens", 4990, Source::other, false, 5000, Action::open },
        { "clock before the hide (cannot be a reaction): opens", 6000, Source::trayClick, false, 5000, Action::open },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new guard, so a hide noted for one row cannot affect the next.
        PopoverToggleGuard guard;
        if (c.autoHiddenAt)
            guard.noteAutoHidden(*c.autoHiddenAt);
        EXPECT_EQ(guard.onToggle(c.source, c.visible, c.now), c.expected);
    }
}
