// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Autostart.h"

namespace tokavane
{

/// A login item on a desktop that offers none: never enabled, registering fails, unregistering is a no-op.
class NullAutostart final : public Autostart
{
public:
    bool isEnabled() const override { return false; }
    bool registerItem() override { return false; }
    bool unregisterItem() override { return true; }
};

} // namespace tokavane
