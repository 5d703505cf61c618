// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PopoverPlacement.h"
#include "app/PopoverToggleGuard.h"

#include <gtest/gtest.h>

using namespace tokavane;

// Checks where the popover is placed and what a toggle does, both from plain values with no window
// or screen involved. The placement table gives an icon rectangle, a cursor and the usable screen
// area, and expects the popover's top-left corner. The guard table optionally notes when the
// popover was hidden by losing focus, then sends one toggle and expects open, close or none. Times
// are passed in as numbers, so no case depends on a real clock.
TEST(PopoverPlacement, besideTheIconOrTheCursorAndAlwaysOnScreen)
{
    const QSize popover(420, 680);
    const QRect screen(0, 24, 1920, 1056); // a top panel of 24 px
    // A null rectangle stands for an icon whose position is unknown; placement then goes by the
    // cursor.
    const QRect none;
    struct Case {
        const char *name;
        QRect anchor;
        QPoint cursor;
        QRect available;
        QPoint expected;
    };
    // In the first case the icon's centre is x 911, as QRect rounds down, and 911 - 210 = 701;
    // below the panel y is 24 + 8 = 32. At the right end x stops at 1920 - 8 - 420 = 1492.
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

// Clicking the tray icon takes the focus from an open popover, which hides it before the click
// arrives. Without the guard that click would find it closed and open it again.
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
    // The limit is 300 ms and exclusive: 5000 - 4701 = 299 is ignored, 5000 - 4700 = 300 opens.
    // Only tray clicks are held back.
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
        PopoverToggleGuard guard;
        if (c.autoHiddenAt)
            guard.noteAutoHidden(*c.autoHiddenAt);
        EXPECT_EQ(guard.onToggle(c.source, c.visible, c.now), c.expected);
    }
}
