// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/GlobalShortcut.h"

namespace tokavane
{

/// For desktops without any global-shortcut mechanism; `tokavane --toggle` still works there.
class NullGlobalShortcut : public GlobalShortcut
{
    Q_OBJECT
public:
    using GlobalShortcut::GlobalShortcut;
    bool registerShortcut() override { return false; }
    QString backendName() const override { return QStringLiteral("none"); }
};

} // namespace tokavane
