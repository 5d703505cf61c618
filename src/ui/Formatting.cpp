// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Formatting.h"

#include <QLocale>

#include <cstdio>

namespace tokavane {

QString tokenText(std::int64_t tokens)
{
    // printf rounding on the binary value, always with a full stop: 1,250 is an exact tie and gives 1.2K.
    char buffer[64];
    if (tokens >= 1'000'000) {
        std::snprintf(buffer, sizeof buffer, "%.1fM", double(tokens) / 1'000'000.0);
        return QString::fromLatin1(buffer);
    }
    if (tokens >= 1'000) {
        std::snprintf(buffer, sizeof buffer, "%.1fK", double(tokens) / 1'000.0);
        return QString::fromLatin1(buffer);
    }
    return QLocale::system().toString(qlonglong(tokens));
}

} // namespace tokavane
