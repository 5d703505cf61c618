// SPDX-License-Identifier: GPL-3.0-or-later
// main() of the programs that draw the views as the app does, the popover tests and the screenshots: offscreen, in
// UTC and the C locale, Fusion with the app's palette, and a home folder of their own. Twice the pixels, as on a
// HiDPI screen (so that a screenshot can be read closely), unless QT_SCALE_FACTOR says otherwise. In the dark look
// when TOKAVANE_LOOK is "warmDark".
#include "support/PinnedHome.h"
#include "ui/TokavaneTheme.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <ctime>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    const tokavane::test::PinnedHome home;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (qgetenv("TOKAVANE_LOOK") == "warmDark")
        tokavane::TokavaneTheme::setLook(tokavane::TokavaneTheme::Look::warmDark);
    QApplication::setPalette(tokavane::TokavaneTheme::palette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
