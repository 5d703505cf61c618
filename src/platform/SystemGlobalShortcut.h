// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

#include <memory>

namespace tokavane
{

/// The best mechanism the running desktop offers: KDE's kglobalaccel, the portal on Wayland, X11 key grabs,
/// else a null one. Needs a QGuiApplication.
std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut();

} // namespace tokavane
