// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include <sys/stat.h>

namespace tokavane
{

/// open(2) for a path of any length: a path the kernel refuses as longer than PATH_MAX is opened through its
/// folders, each step relative to the one before, so a log kept that deep is still read. `flags` apply to the last
/// component only, as with open(2). Gives the descriptor, or -1 with errno set. Private to the core.
int openLongPath(const std::string &path, int flags);

/// lstat(2) for a path of any length, reached as openLongPath() reaches it. Gives 0, or -1 with errno set.
int lstatLongPath(const std::string &path, struct stat &st);

} // namespace tokavane
