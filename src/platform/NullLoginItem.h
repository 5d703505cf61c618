// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/LoginItem.h"

namespace tokavane
{

/// A login item on a desktop that offers none: never enabled, registering fails, unregistering is a no-op.
class NullLoginItem final : public LoginItem
{
public:
    bool isEnabled() const override { return false; }
    bool registerItem() override { return false; }
    bool unregisterItem() override { return true; }
};

} // namespace tokavane
