// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>

namespace tokavane {

/// `tokavane report [--json] [--days N] [--home DIR]`: runs one refresh and prints what the popover shows.
/// `arguments` are those after "report". Needs a QCoreApplication. Returns the process exit status.
int runReport(const QStringList &arguments);

} // namespace tokavane
