// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

namespace tokavane
{

/// Grants nothing: for desktops without any suspend inhibitor.
class NullKeepAwake : public KeepAwake
{
public:
    bool begin(const QString &) override { return false; }
    void end() override { }
};

} // namespace tokavane
