// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tokavane
{

/// The reverse-DNS id under which the desktop knows the application (desktop entry, icon, notifications).
inline constexpr auto applicationId = "io.github.tokavane.Tokavane";

} // namespace tokavane
