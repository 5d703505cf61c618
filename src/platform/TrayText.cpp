// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TrayText.h"

#include <QCoreApplication>

namespace tokavane::TrayText
{

// Turns an optional percentage into the indicator's texts. Each function handles a missing value
// first, so zero still counts as a value: here it gives " 0%", while no value gives an empty
// string.
QString title(std::optional<int> percent)
{
    if (!percent)
        return {};
    return QLatin1Char(' ') + QString::number(*percent) + QLatin1Char('%');
}

QString accessibilityLabel(std::optional<int> percent)
{
    if (!percent)
        return QStringLiteral("Tokavane");
    return QCoreApplication::translate("tokavane::TrayText", "Tokavane, %1 percent used").arg(*percent);
}

QString iconText(std::optional<int> percent, int pixelSize)
{
    if (!percent)
        return {};
    QString text = QString::number(*percent);
    if (pixelSize >= 48)
        text += QLatin1Char('%');
    return text;
}

} // namespace tokavane::TrayText
