// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tokavane
{

/// Holds at most one inhibitor of system suspend (never of screen blanking).
class KeepAwake
{
public:
    virtual ~KeepAwake() = default;
    /// Takes the inhibitor with `reason`; false when no mechanism would grant it.
    virtual bool begin(const QString &reason) = 0;
    /// Releases the inhibitor if one is held.
    virtual void end() = 0;
};

} // namespace tokavane
