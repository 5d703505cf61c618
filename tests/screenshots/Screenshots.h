// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/TokavaneTheme.h"

#include <QDir>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace tokavane
{

/// Saves what `widget` shows as `file` in the folder the screenshots target names (TOKAVANE_SCREENSHOT_DIR), or in
/// its dark/ folder when drawn in the dark look.
inline void save(QWidget &widget, const QString &file)
{
    const QString dir = QStringLiteral(TOKAVANE_SCREENSHOT_DIR)
        + (TokavaneTheme::look() == TokavaneTheme::Look::warmDark ? QStringLiteral("/dark") : QString());
    ASSERT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
    const QString path = dir + QLatin1Char('/') + file;
    ASSERT_TRUE(widget.grab().save(path)) << path.toStdString();
    std::printf("%s\n", qPrintable(path));
}

} // namespace tokavane
