// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TokavaneTheme.h"

#include <QApplication>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <ctime>

// Runs the popover tests under a fixed platform, time zone, locale, style and palette, all
// environment variables being set before QApplication reads them.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "UTC");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANG", "C.UTF-8");
    // The C library takes up the changed TZ here.
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"))
        qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(tokavane::TokavaneTheme::palette());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
