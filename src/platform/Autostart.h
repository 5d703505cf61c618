// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tokavane
{

/// Whether the application starts when the user logs in. Main thread; calls are synchronous.
class Autostart
{
public:
    virtual ~Autostart() = default;
    /// True when the desktop will start the application at the next login.
    virtual bool isEnabled() const = 0;
    /// Makes the application start at login; false when that could not be arranged.
    virtual bool registerItem() = 0;
    /// Stops the application from starting at login; false when our entry could not be removed.
    virtual bool unregisterItem() = 0;
};

} // namespace tokavane
