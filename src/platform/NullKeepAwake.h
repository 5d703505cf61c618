// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KeepAwake.h"

namespace tokavane
{

/// Grants nothing: for desktops without any suspend inhibitor.
class NullKeepAwake : public KeepAwake
{
public:
    void begin(const QString &, Answer answer) override { answer(false); }
    void end() override { }
};

} // namespace tokavane
