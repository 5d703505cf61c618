// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/UsageStore.h"

#include <QStringList>

#include <cstdio>

namespace tokavane
{

/// `tokavane report [--json] [--days N] [--home DIR]`: runs one refresh and prints what the popover shows.
/// `arguments` are those after "report". Needs a QCoreApplication. Returns the process exit status.
int runReport(const QStringList &arguments);

/// The same with the store's collaborators and the output streams given (for tests). `--home` replaces
/// the given preferences by throw-away ones holding that folder.
int runReport(const QStringList &arguments, UsageStoreDependencies dependencies, std::FILE *out, std::FILE *err);

} // namespace tokavane
