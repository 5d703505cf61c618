// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tokavane::GraphicalSession
{

/// Whether a display can be opened (a Wayland socket or an X server that accepts us), tested before any
/// QGuiApplication exists, since Qt gives up the whole process when it cannot connect.
bool isAvailable();

} // namespace tokavane::GraphicalSession
