// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/SystemGlobalShortcut.h"

#include "platform/NullGlobalShortcut.h"

namespace tokavane
{

// Fills the global shortcut factory with a stand-alone null object: both overloads hand the caller
// a new NullGlobalShortcut, and the second ignores its string and bus.
std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut()
{
    return std::make_unique<NullGlobalShortcut>();
}

std::unique_ptr<GlobalShortcut> createSystemGlobalShortcut(const QString &, const QDBusConnection &)
{
    return std::make_unique<NullGlobalShortcut>();
}

} // namespace tokavane
