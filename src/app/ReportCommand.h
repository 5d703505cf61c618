// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "store/UsageStore.h"

#include <QStringList>

#include <cstdio>

namespace tokavane
{

/// `tokavane report [options]` (ReportCommandLine::help() lists them): runs one refresh and prints the figures of a
/// range of days, the quota and the estimated window. `arguments` are those after "report". Needs a
/// QCoreApplication. Returns the process exit status: 0, 1 when the report could not be made or written, 2 for bad
/// usage.
int runReport(const QStringList &arguments);

/// The same with the store's collaborators and the output streams given (for tests). A folder read for this run
/// only (`--home`, or $HOME without a grant) replaces the given preferences by throw-away ones holding it.
int runReport(const QStringList &arguments, UsageStoreDependencies dependencies, std::FILE *out, std::FILE *err);

} // namespace tokavane
