// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

namespace tokavane
{

/// Diagnostics of src/app/, category "tokavane.app": warnings are shown, debug messages only when asked for
/// (QT_LOGGING_RULES="tokavane.*.debug=true").
Q_DECLARE_LOGGING_CATEGORY(lcApp)

} // namespace tokavane
