// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

namespace tokavane
{

/// Holds at most one inhibitor of system suspend (never of screen blanking).
class KeepAwake
{
public:
    /// Told once whether the inhibitor was granted.
    using Answer = std::function<void(bool granted)>;

    virtual ~KeepAwake() = default;
    /// Asks for the inhibitor with `reason` and returns at once; `answer` runs when a mechanism grants it or all
    /// refuse, possibly before begin() returns. Never called again before that answer.
    virtual void begin(const QString &reason, Answer answer) = 0;
    /// Releases the inhibitor if one is held, without waiting for the system.
    virtual void end() = 0;
};

} // namespace tokavane
