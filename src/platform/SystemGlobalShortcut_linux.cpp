// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemGlobalShortcut.h"

#include "platform/GlobalShortcut_kglobalaccel.h"
#include "platform/GlobalShortcut_x11.h"
#include "platform/NullGlobalShortcut.h"

#include <QGuiApplication>

namespace tokavane
{

std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut()
{
    if (KGlobalAccelShortcut::isAvailable())
        return std::make_unique<KGlobalAccelShortcut>();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11GlobalShortcut>();
    return std::make_unique<NullGlobalShortcut>();
}

} // namespace tokavane
